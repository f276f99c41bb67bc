/*
 * Converts bytes to text in the base set by an alphabet, and back, one block at a time. Encode
 * draws the digits of a block from a BigNumber by repeated division; DecodeBlock rebuilds the
 * number by multiplying and adding, then writes it at a fixed width. Both take their sizes from
 * EncodedLen and DecodedLen, so the two must stay in step. The constructor fills the lookup tables
 * and block lengths that the other methods only read.
 */
#include "veldra/encoding/basex/encoding.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/fatal.h"
#include "base/format.h"

namespace basex {
namespace {

constexpr std::string_view kBase58Alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr std::string_view kBase62Alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kBase58Skip = "\t\n\r !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~0IOl";
constexpr std::string_view kBase62Skip = "\t\n\r >";

// A big-endian unsigned number of any size, as bytes; enough for one block.
class BigNumber {
 public:
  explicit BigNumber(std::span<const uint8_t> bytes) : digits_(bytes.begin(), bytes.end()) {}
  BigNumber() = default;

  bool IsZero() const {
    return std::all_of(digits_.begin(), digits_.end(), [](uint8_t d) { return d == 0; });
  }

  // this = this * factor + add.
  void MultiplyAdd(unsigned factor, unsigned add) {
    // Works from the last byte up. With the single byte 0xff, factor 58 and add 1, v is 14791, or
    // 0x39c7: 0xc7 stays and the carry 0x39 becomes a new first byte.
    unsigned carry = add;
    for (auto it = digits_.rbegin(); it != digits_.rend(); ++it) {
      unsigned v = *it * factor + carry;
      *it = static_cast<uint8_t>(v & 0xff);
      carry = v >> 8;
    }
    // A zero carry adds no byte, so leading zero digits leave an empty number empty; DecodeBlock
    // restores them as padding.
    while (carry != 0) {
      digits_.insert(digits_.begin(), static_cast<uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }

  // this = this / divisor; gives the remainder.
  unsigned DivideBy(unsigned divisor) {
    // Long division from the top byte. The remainder stays below the divisor, so v / divisor is at
    // most 255 and fits the byte.
    unsigned remainder = 0;
    for (uint8_t& d : digits_) {
      unsigned v = (remainder << 8) | d;
      d = static_cast<uint8_t>(v / divisor);
      remainder = v % divisor;
    }
    return remainder;
  }

  // The big-endian form without leading zero bytes (empty for zero).
  std::span<const uint8_t> Minimal() const {
    auto first = std::find_if(digits_.begin(), digits_.end(), [](uint8_t d) { return d != 0; });
    // The span points into digits_, so it holds only while this number lives and is not changed.
    return {digits_.data() + (first - digits_.begin()), static_cast<size_t>(digits_.end() - first)};
  }

 private:
  std::vector<uint8_t> digits_;
};

int64_t FloorDiv8(double bits) { return static_cast<int64_t>(std::floor(bits / 8)); }

}  // namespace

const base::Error& ErrInvalidEncodingLength() {
  static const auto* err =
      new base::Error(base::NewError("invalid encoding length; either truncated or has trailing garbage"));
  return *err;
}

std::string CorruptInputError::Message() const { return base::Format("illegal data at input byte %d", offset_); }

Encoding::Encoding(std::string_view alphabet, int block_len, std::string_view skip)
    : encode_(alphabet),
      base256_block_len_(block_len),
      base_(static_cast<int>(alphabet.size())),
      log_of_base_(std::log2(static_cast<double>(alphabet.size()))),
      skip_bytes_(skip) {
  // Must run before the division below, because an alphabet of one character has a logarithm of 0.
  if (base_ < 2 || base_ > 256 || block_len <= 0) base::Fatal("basex: bad alphabet or block length");
  // Rounds up so that the largest block fits: 19 bytes are 152 bits, and 152 / 5.858 is 25.95,
  // giving 26 characters in base 58.
  base_x_block_len_ = static_cast<int>(std::ceil(8.0 * block_len / log_of_base_));
  decode_map_.fill(kNoDigit);
  for (int i = 0; i < base_; ++i) decode_map_[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  skip_map_.fill(false);
  for (char c : skip) skip_map_[static_cast<uint8_t>(c)] = true;
}

int64_t Encoding::EncodedLen(int64_t n) const {
  if (n == base256_block_len_) return base_x_block_len_;
  const int64_t q = n / base256_block_len_;
  const int64_t r = n % base256_block_len_;
  int64_t len = q * base_x_block_len_;
  // In base 62, 40 bytes are one block of 43 characters plus 8 bytes, 64 / 5.954 = 10.75, rounded
  // up to 11: 54 in all.
  if (r > 0) len += static_cast<int64_t>(std::ceil(8.0 * static_cast<double>(r) / log_of_base_));
  return len;
}

int64_t Encoding::DecodedLen(int64_t n) const {
  if (n == base_x_block_len_) return base256_block_len_;
  const int64_t q = n / base_x_block_len_;
  const int64_t r = n % base_x_block_len_;
  int64_t len = q * base256_block_len_;
  // Rounds down, since a partial byte cannot be written: a 27th base-58 character adds 5.86 bits
  // and so no byte.
  if (r > 0) len += FloorDiv8(static_cast<double>(r) * log_of_base_);
  return len;
}

bool Encoding::IsValidEncodingLength(int64_t n) const {
  if (n == base_x_block_len_) return true;
  // Compares the whole bytes held by n and by n - 1 characters. In base 58, 2 characters pass (1
  // byte against 0) and 4 fail (2 against 2). Zero passes too, as the floor for -1 is -1.
  return FloorDiv8(static_cast<double>(n) * log_of_base_) !=
         FloorDiv8(static_cast<double>(n - 1) * log_of_base_);
}

bool Encoding::IsValidByte(uint8_t b) const { return decode_map_[b] != kNoDigit || skip_map_[b]; }

void Encoding::Encode(std::span<char> dst, std::span<const uint8_t> src) const {
  size_t out = 0;
  for (size_t in = 0; in < src.size(); in += base256_block_len_) {
    const auto block = src.subspan(in, std::min<size_t>(base256_block_len_, src.size() - in));
    const auto run = static_cast<size_t>(EncodedLen(static_cast<int64_t>(block.size())));
    BigNumber value(block);
    // Digits come out lowest first, so the run is filled from its end; once the value is used up
    // the first alphabet character pads the front. The bytes 0, 0, 1 take 5 characters and give
    // "11112" in base 58.
    for (size_t i = run; i > 0; --i) {
      dst[out + i - 1] = value.IsZero() ? encode_[0] : encode_[value.DivideBy(base_)];
    }
    out += run;
  }
}

std::string Encoding::EncodeToString(std::span<const uint8_t> src) const {
  std::string out(static_cast<size_t>(EncodedLen(static_cast<int64_t>(src.size()))), '\0');
  Encode(out, src);
  return out;
}

base::Error Encoding::DecodeBlock(std::string_view src, size_t& pos, std::span<uint8_t> dst,
                                  size_t& written) const {
  BigNumber value;
  int digits = 0;
  // Only digits count towards the block, so skipped bytes may stand anywhere in it. The alphabet
  // is looked up before the skip table.
  for (; pos < src.size() && digits < base_x_block_len_; ++pos) {
    const auto b = static_cast<uint8_t>(src[pos]);
    if (decode_map_[b] != kNoDigit) {
      value.MultiplyAdd(base_, decode_map_[b]);
      ++digits;
    } else if (!skip_map_[b]) {
      return CorruptInputError(static_cast<int64_t>(pos));
    }
  }
  // Zero digits are accepted, which lets input end in skipped bytes after a full block: they form
  // a last block that writes nothing.
  if (!IsValidEncodingLength(digits)) return ErrInvalidEncodingLength();
  const auto m = static_cast<size_t>(DecodedLen(digits));
  // A destination that is too small stops the process before this block is written; it is not
  // returned as an error.
  if (written + m > dst.size()) base::Fatal("basex: Decode destination too small");
  std::span<const uint8_t> bytes = value.Minimal();
  // A value too large for m bytes keeps the first m of its bytes.
  const size_t take = std::min(bytes.size(), m);
  // Pads on the left to exactly m bytes. "11112" in base 58 has m = 3 and the value 1, so two zero
  // bytes precede 0x01.
  std::fill_n(dst.begin() + written, m - take, 0);
  std::copy_n(bytes.begin(), take, dst.begin() + written + (m - take));
  written += m;
  return {};
}

base::Result<size_t> Encoding::Decode(std::span<uint8_t> dst, std::string_view src) const {
  size_t pos = 0;
  size_t written = 0;
  while (pos < src.size()) {
    // Each successful call moves pos forward, so the loop ends. On an error the count is 0, though
    // earlier blocks may already be in dst.
    if (base::Error err = DecodeBlock(src, pos, dst, written)) return base::Result<size_t>(0, err);
  }
  return written;
}

base::Result<base::Bytes> Encoding::DecodeString(std::string_view text) const {
  // The text's size counts skipped characters too, so this is an upper bound, trimmed below to the
  // bytes really written.
  base::Bytes out(static_cast<size_t>(DecodedLen(static_cast<int64_t>(text.size()))), 0);
  base::Result<size_t> n = Decode(out, text);
  if (!n.ok()) return n.error();
  out.resize(*n);
  return out;
}

// Encoding never consults the skip set, so the strict and lenient forms write the same text and
// differ only in what they accept back.
const Encoding& Base58StdEncodingStrict() {
  static const auto* e = new Encoding(kBase58Alphabet, 19, "");
  return *e;
}

const Encoding& Base58StdEncoding() {
  static const auto* e = new Encoding(kBase58Alphabet, 19, kBase58Skip);
  return *e;
}

const Encoding& Base62StdEncodingStrict() {
  static const auto* e = new Encoding(kBase62Alphabet, 32, "");
  return *e;
}

const Encoding& Base62StdEncoding() {
  static const auto* e = new Encoding(kBase62Alphabet, 32, kBase62Skip);
  return *e;
}

}  // namespace basex
