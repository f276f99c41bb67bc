/*
 * Gathers bytes from an entropy source and turns them into text. The functions that make random
 * text go through RandBytes, which gives the full count or an error, and then encode the result.
 */
#include "libob/util/random.h"

#include "base/format.h"
#include "codec/base64.h"
#include "crypto/entropy/source.h"

namespace libob {
namespace {

// Writes `bits` bits per character from `alphabet`, padding to whole groups of
// `group` characters with "=".
std::string EncodeBits(std::span<const uint8_t> bytes, std::string_view alphabet, int bits, size_t group) {
  std::string out;
  uint32_t buffer = 0;
  int held = 0;
  for (uint8_t b : bytes) {
    // Old bits simply fall off the top of the unsigned buffer; fewer than `bits` of them are still
    // needed when a new byte arrives.
    buffer = (buffer << 8) | b;
    held += 8;
    while (held >= bits) {
      held -= bits;
      out += alphabet[(buffer >> held) & ((1u << bits) - 1)];
    }
  }
  // Left-over bits are filled with zeros on the right: "f" is 01100110, so 01100 gives "M" and the
  // remaining 110 becomes 11000, "Y".
  if (held > 0) out += alphabet[(buffer << (bits - held)) & ((1u << bits) - 1)];
  while (out.size() % group != 0) out += '=';
  return out;
}

}  // namespace

base::Result<base::Bytes> RandBytes(size_t n) { return RandBytes(n, entropy::System()); }

base::Result<base::Bytes> RandBytes(size_t n, entropy::Source& source) {
  base::Bytes out(n, 0);
  size_t got = 0;
  while (got < n) {
    // A read may give less than was asked for, so each one fills only the part still missing.
    base::Result<size_t> r = source.Read(std::span<uint8_t>(out).subspan(got));
    if (!r.ok() && r.error() != base::EndOfStream()) return r.error();
    // A read of zero bytes ends the loop too, which would otherwise never finish.
    if (!r.ok() || *r == 0) break;
    got += *r;
  }
  if (got < n) return base::Errorf("RandBytes got too few bytes, %d < %d", got, n);
  return out;
}

base::Result<std::string> RandString(std::string_view prefix, size_t n) {
  base::Result<base::Bytes> bytes = RandBytes(n);
  if (!bytes.ok()) return bytes.error();
  return std::string(prefix) + Base32StdEncode(*bytes);
}

std::string RandStringB64(size_t triads) {
  // Whole groups of three bytes encode without "=" padding.
  base::Result<base::Bytes> bytes = RandBytes(3 * triads);
  if (!bytes.ok()) return {};
  return Base64URLEncode(*bytes);
}

std::string Base32StdEncode(std::span<const uint8_t> bytes) {
  return EncodeBits(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 5, 8);
}

std::string Base64URLEncode(std::span<const uint8_t> bytes) { return codec::Base64URLEncode(bytes); }

}  // namespace libob
