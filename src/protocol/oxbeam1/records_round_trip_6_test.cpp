#include "protocol/oxbeam1/testing/round_trip.h"

TARN_RECORD_ROUND_TRIP_SHARD(6)
