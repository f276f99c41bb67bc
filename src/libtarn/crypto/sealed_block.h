// sealedBlockBuffer: a block's stored form made in one buffer. The codec
// writes the block's encoding straight into the place its ciphertext takes in
// the encoded EncryptedBlock record; seal then pads and encrypts it there, so
// that the block's bytes are copied once on their way to the stored form and
// can be hashed once, as that form.
//
// The stored form is the record as the codec writes it, a map of its three
// keys in canonical order:
//   83  a1 'e' <bin16 or bin32 header> <authenticator, 16> <sealed padded block>
//       a1 'n' c4 18 <nonce, 24>
//       a1 'v' 01
// The head is written for the wider header; a block small enough for the
// narrower one moves down by two bytes when sealed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "codec/stream.h"
#include "crypto/entropy/source.h"

namespace libtarn {

class sealedBlockBuffer : public codec::Writer {
 public:
  sealedBlockBuffer();

  // Appends to the encoding, with room reserved for the stored form of an
  // encoding that ends here.
  size_t Write(std::span<const uint8_t> data, base::Error& error) override;
  // The length of the encoding written so far.
  size_t encodedSize() const;

  // Pads and seals the encoding under `key` with a nonce from `rand`, and
  // gives the stored form; the buffer is left empty. Fails for a block too
  // large to pad or a short read of randomness.
  base::Result<base::Bytes> seal(std::span<const uint8_t, 32> key, entropy::Source& rand);

 private:
  base::Bytes buf_;
};

// The size of the stored form of an encoding of `encodedSize` bytes.
size_t sealedBlockSize(size_t encodedSize);

}  // namespace libtarn
