// Pointers and loggers for tests of the node cache.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "libtarn/data/block_pointer.h"
#include "logger/testing/recording_sink.h"
#include "tarnblock/id.h"

namespace libtarn::testing {

// A valid pointer of its own for every n.
inline BlockPointer NodePtr(uint32_t n) {
  const uint8_t data[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                           static_cast<uint8_t>(n)};
  BlockPointer p;
  p.ID = *tarnblock::MakePermanentID(data);
  return p;
}

using LineSink = logger::testing::RecordingSink;

}  // namespace libtarn::testing
