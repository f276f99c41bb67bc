// ASCII case folding for identifier matching (identifier texts are ASCII hex).
#pragma once

#include <string>
#include <string_view>

namespace oxbeam1 {

inline std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace oxbeam1
