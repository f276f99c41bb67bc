// Joining texts, for messages and status fields that hold a list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace libob {

inline std::string JoinTexts(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace libob
