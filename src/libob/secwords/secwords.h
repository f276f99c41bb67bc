// The fixed list of words that secret phrases made of words are drawn from,
// and the set of them for membership tests.
#pragma once

#include <array>
#include <string_view>
#include <unordered_map>

namespace libob {

inline constexpr size_t kSecwordCount = 2048;

// In list order: index 0 is "abandon", index 2047 "zoo".
extern const std::array<std::string_view, kSecwordCount> secwords;

// Every word of the list, mapped to true; membership is exact.
const std::unordered_map<std::string_view, bool>& secwordSet();

}  // namespace libob
