// The round trip over every oxbeam1 record type, in shards.
#pragma once

#include "protocol/oxbeam1/all_records.h"
#include "protocol/oxbeam1/testing/all_records.h"
#include "protocol/oxbeam1/testing/round_trip_check.h"

// One shard's test; the record types are the generated ones and the test
// descriptions' ones.
#define TARN_RECORD_ROUND_TRIP_SHARD(n)                                                  \
  TEST(Records, EveryRecordRoundTripsWithAscendingKeys##n) {                             \
    static_assert(n < ::oxbeam1::wiretest::kRoundTripShards);                            \
    ::oxbeam1::wiretest::RoundTripShard<n>(::oxbeam1::AllRecords{});                     \
    ::oxbeam1::wiretest::RoundTripShard<n>(::oxbeam1::TestRecords{});                    \
  }
