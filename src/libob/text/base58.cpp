/*
 * Base-58 text becomes bytes by long multiplication: each digit multiplies the number so far by 58
 * and is added, so time grows with the square of the length.
 */
#include "libob/text/base58.h"

#include <vector>

#include "base/format.h"
#include "libob/tables/services.h"

namespace libob {

base::Result<base::Bytes> Decode58(std::string_view text) {
  size_t zeros = 0;
  while (zeros < text.size() && text[zeros] == '1') ++zeros;
  std::string_view rest = text.substr(zeros);
  const auto& digits = alphabetMap();
  // This pass runs first, so the loop below never meets a 255; with several bad characters the
  // last in the text is reported.
  for (size_t pos = 0; pos < rest.size(); ++pos) {
    char c = rest[rest.size() - 1 - pos];
    if (digits[static_cast<uint8_t>(c)] == 255) {
      return base::Errorf("Bad character '%c' found at pos %d", c, pos);
    }
  }
  // Little-endian base-256 digits of the number.
  std::vector<uint8_t> number;
  for (char c : rest) {
    uint32_t carry = digits[static_cast<uint8_t>(c)];
    // For "5R", the byte 4 becomes 4*58 + 24 = 256, leaving 0 here and a carry of 1 to append.
    for (uint8_t& d : number) {
      carry += uint32_t{d} * 58;
      d = static_cast<uint8_t>(carry);
      carry >>= 8;
    }
    for (; carry != 0; carry >>= 8) number.push_back(static_cast<uint8_t>(carry));
  }
  base::Bytes out(zeros, 0);
  out.insert(out.end(), number.rbegin(), number.rend());
  return out;
}

}  // namespace libob
