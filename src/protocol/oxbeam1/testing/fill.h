// Fills any generated record with non-zero values in every field, at every
// depth, by walking its codec declaration: for round trips over every record.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include "base/nullable.h"
#include "codec/codec.h"

namespace oxbeam1::wiretest {

template <typename T>
void Fill(T& v, int seed);

inline constexpr int kMaxListSeed = 20;

template <typename T>
T Filled(int seed) {
  T v{};
  Fill(v, seed);
  return v;
}

template <typename T>
void Fill(T& v, int seed) {
  if constexpr (std::is_same_v<T, bool>) {
    v = true;
  } else if constexpr (std::is_arithmetic_v<T>) {
    v = static_cast<T>(seed + 1);
  } else if constexpr (std::is_enum_v<T>) {
    v = static_cast<T>(seed + 1);
  } else if constexpr (std::is_same_v<T, std::string>) {
    v = "s" + std::to_string(seed);
  } else if constexpr (std::is_same_v<T, base::Bytes>) {
    v = base::Bytes{static_cast<uint8_t>(seed), 0xff};
  } else if constexpr (codec::traits::ByteArray<T>) {
    v.fill(static_cast<uint8_t>(seed + 1));
  } else if constexpr (codec::traits::ListLike<T>) {
    // Past this depth lists stay empty, so that a record holding a list of
    // itself ends.
    if (seed > kMaxListSeed) return;
    v.push_back(Filled<typename T::value_type>(seed + 1));
  } else if constexpr (codec::traits::MapLike<T>) {
    v.emplace(Filled<typename T::key_type>(seed + 1), Filled<typename T::mapped_type>(seed + 2));
  } else if constexpr (codec::traits::kIsSpecialization<T, std::optional>) {
    v = Filled<typename T::value_type>(seed + 1);
  } else if constexpr (codec::traits::Record<T>) {
    std::apply([&](const auto&... field) { (Fill(v.*(field.member), seed + 1), ...); }, T::template kCodec<>.items);
  } else if constexpr (std::is_constructible_v<T, std::string>) {
    v = T("id" + std::to_string(seed));  // text identifiers
  } else if constexpr (std::is_constructible_v<T, base::Bytes>) {
    v = T(base::Bytes{static_cast<uint8_t>(seed), 1});  // byte-string identifiers
  } else {
    std::array<uint8_t, sizeof(v.bytes())> bytes{};
    bytes.fill(static_cast<uint8_t>(seed));
    v = T(bytes);  // fixed-size identifiers
  }
}

}  // namespace oxbeam1::wiretest
