// Base-X block encodings: the input is cut into blocks of a fixed number of
// bytes, and each block, read as one big-endian number, is written in the
// alphabet with a fixed number of characters (the last block with as many as
// its bytes need). Leading zero bytes become leading first-alphabet characters.
//
//   std::string text = basex::Base58StdEncoding().EncodeToString(bytes);
//   base::Result<base::Bytes> back = basex::Base58StdEncoding().DecodeString(text);
//
// An Encoding keeps no scratch state, so one may serve every thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"

namespace basex {

// The input ended inside a block at a length that completes no byte.
const base::Error& ErrInvalidEncodingLength();

// A byte that is neither in the alphabet nor skipped, at `offset` of the input.
class CorruptInputError : public base::ErrorBase {
 public:
  explicit CorruptInputError(int64_t offset) : offset_(offset) {}
  std::string Message() const override;
  int64_t offset() const { return offset_; }

 private:
  int64_t offset_;
};

class Encoding {
 public:
  // `alphabet` gives each digit value its byte; decoding ignores the bytes of
  // `skip`. `block_len` is the number of input bytes per block.
  Encoding(std::string_view alphabet, int block_len, std::string_view skip);

  // dst must hold EncodedLen(src.size()) characters.
  void Encode(std::span<char> dst, std::span<const uint8_t> src) const;
  std::string EncodeToString(std::span<const uint8_t> src) const;

  // dst must hold DecodedLen(src.size()) bytes. Gives the bytes written, or 0
  // and the error.
  base::Result<size_t> Decode(std::span<uint8_t> dst, std::string_view src) const;
  base::Result<base::Bytes> DecodeString(std::string_view text) const;

  int64_t EncodedLen(int64_t n) const;
  int64_t DecodedLen(int64_t n) const;
  // Whether a last block of n characters completes a byte with its last one.
  bool IsValidEncodingLength(int64_t n) const;
  bool IsValidByte(uint8_t b) const;

  int base256_block_len() const { return base256_block_len_; }
  int base_x_block_len() const { return base_x_block_len_; }

 private:
  static constexpr uint8_t kNoDigit = 0xff;

  // Decodes one block starting at src[pos]; advances pos past what it used.
  base::Error DecodeBlock(std::string_view src, size_t& pos, std::span<uint8_t> dst, size_t& written) const;

  std::string encode_;
  std::array<uint8_t, 256> decode_map_;
  std::array<bool, 256> skip_map_;
  int base256_block_len_;
  int base_x_block_len_;
  int base_;
  double log_of_base_;
  std::string skip_bytes_;
};

// Base 58 in blocks of 19 bytes and 26 characters. The strict form skips
// nothing; the other skips white space, ASCII punctuation and "0", "I", "O", "l".
const Encoding& Base58StdEncodingStrict();
const Encoding& Base58StdEncoding();
// Base 62 in blocks of 32 bytes and 43 characters. The strict form skips
// nothing; the other skips white space and ">".
const Encoding& Base62StdEncodingStrict();
const Encoding& Base62StdEncoding();

}  // namespace basex
