// The passphrase stream: the 128 bytes that scrypt stretches out of a
// passphrase beyond the cipher's own keys, cut into four 32-byte values.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/nullable.h"
#include "base/result.h"
#include "base/secret_buffer.h"
#include "libob/globals/components.h"
#include "libob/lkshalves/halves.h"
#include "protocol/oxbeam1/kid.h"

namespace libob {

class GlobalContext;
class LKSec;

using PassphraseGeneration = int64_t;

inline constexpr size_t kPassphraseStreamLen = 128;

class PassphraseStream {
 public:
  explicit PassphraseStream(base::SecretBuffer stream, PassphraseGeneration gen = 0)
      : stream_(std::move(stream)), gen_(gen) {}

  // Views into the stream.
  std::span<const uint8_t> PWHash() const { return part(0); }
  std::span<const uint8_t> EdDSASeed() const { return part(32); }
  std::span<const uint8_t> DHSeed() const { return part(64); }
  // A copy of bytes 96 on; absent when they are not exactly 32.
  LKSecClientHalf LksClientHalf() const;
  // The whole stream, for code that must change it in place.
  base::SecretBuffer& mutable_stream() { return stream_; }
  std::span<const uint8_t> bytes() const { return stream_.span(); }

  PassphraseGeneration Generation() const { return gen_; }
  void SetGeneration(PassphraseGeneration gen) { gen_ = gen; }

  // A new local key security for `uid` with this stream's client half and
  // generation; the client-half length error when bytes 96 on are not 32.
  base::Result<std::shared_ptr<LKSec>> ToLKSec(GlobalContext* g, const oxbeam1::UID& uid) const;
  // The key ID of the login-proof key that the EdDSA seed makes (the key
  // whose signatures the server checks as "pdpka5").
  base::Result<oxbeam1::KID> PDPKA5KID() const;
  // The protocol record: the bytes and the generation.
  oxbeam1::PassphraseStream Export() const;

  // A new stream with a copy of the bytes; none for none.
  static std::shared_ptr<PassphraseStream> Clone(const std::shared_ptr<const PassphraseStream>& s);

  // Shows none of the bytes.
  std::string String() const;

 private:
  std::span<const uint8_t> part(size_t offset) const;

  base::SecretBuffer stream_;
  PassphraseGeneration gen_;
};

struct StretchResult {
  std::shared_ptr<Morwick> morwick;
  std::shared_ptr<PassphraseStream> stream;
};

// Stretches the passphrase with the salt (null is "no salt") through the
// context's cipher maker, or the secure cipher without a context.
base::Result<StretchResult> StretchPassphrase(GlobalContext* g, std::string_view passphrase,
                                              const base::Bytes& salt);

// A stream holding only the client half of local key security, at bytes 96-127.
base::Result<std::shared_ptr<PassphraseStream>> NewPassphraseStreamLKSecOnly(LKSec& s);

}  // namespace libob
