/*
 * Runs shard 0 of the two-shard round trip over the chat records.
 */
#include "protocol/chat1/testing/round_trip.h"

TARN_CHAT_ROUND_TRIP_SHARD(0)
