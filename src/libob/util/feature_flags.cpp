/*
 * Splits the settings text on commas into trimmed names and searches them for "admin"; the match
 * is case-sensitive, so "Admin" does not count.
 */
#include "libob/util/feature_flags.h"

#include <algorithm>

#include "libob/util/text.h"

namespace libob {

bool FeatureFlags::Admin() const { return std::find(flags_.begin(), flags_.end(), "admin") != flags_.end(); }

FeatureFlags StringToFeatureFlags(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty()) return {};
  std::vector<Feature> flags;
  for (std::string_view piece : SplitString(text, ',')) flags.emplace_back(TrimSpace(piece));
  return FeatureFlags(std::move(flags));
}

}  // namespace libob
