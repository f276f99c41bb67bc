#include "libob/util/feature_flags.h"

#include <algorithm>

#include "libob/util/text.h"

namespace libob {

bool FeatureFlags::Admin() const { return std::find(flags_.begin(), flags_.end(), "admin") != flags_.end(); }

FeatureFlags StringToFeatureFlags(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty()) return {};
  std::vector<Feature> flags;
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    flags.emplace_back(TrimSpace(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return FeatureFlags(std::move(flags));
}

}  // namespace libob
