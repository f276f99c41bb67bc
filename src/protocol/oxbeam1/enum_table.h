// The name tables of the generated enumerations, built once from two constant
// arrays of equal length and only read afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace oxbeam1::internal {

template <typename E, size_t N>
std::map<std::string, E, std::less<>> NameToValue(const std::array<std::string_view, N>& names,
                                                  const std::array<int32_t, N>& values) {
  std::map<std::string, E, std::less<>> table;
  for (size_t i = 0; i < N; ++i) table.emplace(names[i], static_cast<E>(values[i]));
  return table;
}

template <typename E, size_t N>
std::map<E, std::string> ValueToName(const std::array<std::string_view, N>& names,
                                     const std::array<int32_t, N>& values) {
  std::map<E, std::string> table;
  for (size_t i = 0; i < N; ++i) table.emplace(static_cast<E>(values[i]), names[i]);
  return table;
}

template <typename E>
std::string NameOf(const std::map<E, std::string>& table, E value) {
  auto it = table.find(value);
  return it == table.end() ? std::string() : it->second;
}

}  // namespace oxbeam1::internal
