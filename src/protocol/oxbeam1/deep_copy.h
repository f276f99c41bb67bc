// DeepCopy of the wire value kinds, for the generated DeepCopy of every record:
// numbers, enumerations, texts and fixed arrays copy as values; an empty or null
// byte string or list copies as null; a map always copies as present (a null one
// as empty); an optional stays empty or gets a fresh copy. The copy shares no
// storage with its source.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>  // IWYU pragma: keep

#include "base/nullable.h"

namespace oxbeam1 {

template <typename T>
  requires std::is_arithmetic_v<T> || std::is_enum_v<T>
T DeepCopy(T v) {
  return v;
}

inline std::string DeepCopy(const std::string& v) { return v; }

template <size_t N>
std::array<uint8_t, N> DeepCopy(const std::array<uint8_t, N>& v) {
  return v;
}

inline base::Bytes DeepCopy(const base::Bytes& v) {
  if (v.empty()) return base::Bytes();
  return base::Bytes(v.data(), v.size());
}

// Declared before they are defined so that nested containers find each other.
template <typename T>
base::List<T> DeepCopy(const base::List<T>& v);
template <typename K, typename V>
base::Map<K, V> DeepCopy(const base::Map<K, V>& v);
template <typename T>
std::optional<T> DeepCopy(const std::optional<T>& v);

template <typename T>
base::List<T> DeepCopy(const base::List<T>& v) {
  base::List<T> out;
  for (const T& element : v) out.push_back(DeepCopy(element));
  return out;
}

template <typename K, typename V>
base::Map<K, V> DeepCopy(const base::Map<K, V>& v) {
  auto out = base::Map<K, V>::Empty();
  for (const auto& [key, value] : v) out.emplace(DeepCopy(key), DeepCopy(value));
  return out;
}

template <typename T>
std::optional<T> DeepCopy(const std::optional<T>& v) {
  if (!v) return std::nullopt;
  return DeepCopy(*v);
}

}  // namespace oxbeam1
