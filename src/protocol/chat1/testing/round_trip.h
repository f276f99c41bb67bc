// The round trip over every chat1 record type, in shards.
#pragma once

#include "protocol/chat1/all_records.h"
#include "protocol/oxbeam1/testing/round_trip_check.h"

namespace chat1::wiretest {
inline constexpr size_t kRoundTripShards = 2;
}  // namespace chat1::wiretest

#define TARN_CHAT_ROUND_TRIP_SHARD(n)                                                        \
  TEST(ChatRecords, EveryRecordRoundTripsWithAscendingKeys##n) {                             \
    ::oxbeam1::wiretest::RoundTripShard<n, ::chat1::wiretest::kRoundTripShards>(             \
        ::chat1::AllRecords{});                                                              \
  }
