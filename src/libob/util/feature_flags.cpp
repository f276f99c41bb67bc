#include "libob/util/feature_flags.h"

#include <algorithm>
#include <cctype>

namespace libob {
namespace {

std::string_view Trim(std::string_view s) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool FeatureFlags::Admin() const { return std::find(flags_.begin(), flags_.end(), "admin") != flags_.end(); }

FeatureFlags StringToFeatureFlags(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return {};
  std::vector<Feature> flags;
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    flags.emplace_back(Trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return FeatureFlags(std::move(flags));
}

}  // namespace libob
