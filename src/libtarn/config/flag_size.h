// SizeFlag: a flag whose value is a byte count written with an optional
// decimal or binary suffix: "5", "1k" (1000), "10Mi" (10 * 1024^2), up to
// "t"/"ti". Suffixes are read in lower case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "flag/flag_set.h"

namespace libtarn {

class SizeFlag : public flag::Value {
 public:
  // Reads and writes *v in place; null gives a flag that prints "0".
  explicit SizeFlag(int64_t* v) : v_(v) {}

  int64_t Get() const { return v_ ? *v_ : 0; }
  // With the largest decimal suffix that divides the count ("1k", "0t"),
  // else the largest binary one ("128mi"), else the bare number.
  std::string String() const override;
  // Leading digits and one suffix of the table. A text without leading digits
  // or out of range gives the number's error; any other suffix gives
  // "Invalid syntax: %q, supported syntax is 0-9+(k|m|g|t)[i]"; a count beyond
  // 64 bits is refused too. On error the count is unchanged.
  base::Error Set(std::string_view text) override;

 private:
  int64_t* v_;
};

}  // namespace libtarn
