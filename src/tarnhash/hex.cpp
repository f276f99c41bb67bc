/*
 * Converts bytes to lower-case hex and back; HexDecode takes two characters at a time through
 * HexValue and stops at the first one that is not a hex digit.
 */
#include "tarnhash/hex.h"

#include "base/format.h"

namespace tarnhash::internal {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HexEncode(std::span<const uint8_t> bytes) { return base::Format("%x", bytes); }

base::Result<base::Bytes> HexDecode(std::string_view text) {
  base::Bytes out = base::Bytes::Empty();
  out.reserve(text.size() / 2);
  // The bound leaves an odd last character for the check below: "0a1" yields 0x0a and then fails
  // on length, while "0az" fails on the z.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = HexValue(text[i]);
    const int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return base::Errorf("invalid hex byte %q", std::string(1, hi < 0 ? text[i] : text[i + 1]));
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  if (text.size() % 2 != 0) {
    if (HexValue(text.back()) < 0) return base::Errorf("invalid hex byte %q", std::string(1, text.back()));
    return base::NewError("odd length hex string");
  }
  return out;
}

}  // namespace tarnhash::internal
