// Versions of the form major.minor.patch, with an optional "-pre-release"
// and "+build" suffix, ordered by their numbers and then the pre-release (a
// version with one comes before the same version without).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace libob {

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre;    // without its "-"
  std::string build;  // without its "+"; not part of the order

  static base::Result<SemanticVersion> Parse(std::string_view text);
  std::string String() const;

  std::strong_ordering operator<=>(const SemanticVersion& other) const;
  bool operator==(const SemanticVersion& other) const { return (*this <=> other) == 0; }
};

}  // namespace libob
