// A logger for tests that keeps every line.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logger/testing/recording_sink.h"

namespace libfs::testing {

using logger::testing::RecordingSink;

struct RecordingLog {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<logger::Logger> log = std::make_shared<logger::TestLogger>(sink);
};

}  // namespace libfs::testing
