// One round-trip check run over every record type of a protocol package. The
// record list is long and each type instantiates its own codec, copy and fill
// code, so the list is split into shards, one translation unit each, to keep
// the memory and time of any one compile bounded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/type_name.h"
#include "protocol/oxbeam1/testing/fill.h"
#include "protocol/oxbeam1/testing/wire_reader.h"
#include "protocol/oxbeam1/type_list.h"

namespace oxbeam1::wiretest {

inline constexpr size_t kRoundTripShards = 8;  // oxbeam1's

// Every map in the encoding, at every depth, has strictly ascending keys (the
// wire names of records; the keys of data maps with text or integer keys).
inline void ExpectAscendingKeys(const WireValue& v, const std::string& where) {
  for (const WireValue& item : v.items) ExpectAscendingKeys(item, where);
  for (size_t i = 0; i < v.entries.size(); ++i) {
    const WireValue& key = v.entries[i].first;
    ExpectAscendingKeys(key, where);
    ExpectAscendingKeys(v.entries[i].second, where);
    if (i == 0) continue;
    const WireValue& prev = v.entries[i - 1].first;
    if (key.kind == WireValue::kStr && prev.kind == WireValue::kStr) {
      EXPECT_LT(prev.text, key.text) << where;
    } else if (key.kind == WireValue::kInt && prev.kind == WireValue::kInt) {
      EXPECT_LT(prev.number, key.number) << where;
    }
  }
}

template <typename T>
void ExpectRoundTrip(const T& value, const std::string& where) {
  base::Bytes bytes = Encode(value);
  ASSERT_FALSE(bytes.empty()) << where;
  auto decoded = Decode<T>(bytes.span());
  ASSERT_TRUE(decoded.ok()) << where << ": " << decoded.error().Message();
  EXPECT_TRUE(*decoded == value) << where;
  EXPECT_EQ(Encode(*decoded), bytes) << where;
  auto wire = ReadWire(bytes.span());
  ASSERT_TRUE(wire.ok()) << where;
  EXPECT_EQ(wire->kind, WireValue::kMap) << where;
  ExpectAscendingKeys(*wire, where);
}

template <typename T>
void ExpectRoundTrips() {
  ExpectRoundTrip(T{}, base::TypeName<T>() + " (zero)");
  ExpectRoundTrip(Filled<T>(0), base::TypeName<T>() + " (filled)");
  ExpectRoundTrip(DeepCopy(Filled<T>(3)), base::TypeName<T>() + " (copy)");
}

// Checks the types of `list` whose position falls into shard `Shard` of `Shards`.
template <size_t Shard, size_t Shards, typename... T, size_t... I>
void RoundTripShardOf(TypeList<T...>, std::index_sequence<I...>) {
  (
      [] {
        if constexpr (I % Shards == Shard) ExpectRoundTrips<T>();
      }(),
      ...);
}

template <size_t Shard, size_t Shards = kRoundTripShards, typename... T>
void RoundTripShard(TypeList<T...> list) {
  RoundTripShardOf<Shard, Shards>(list, std::index_sequence_for<T...>{});
}

}  // namespace oxbeam1::wiretest
