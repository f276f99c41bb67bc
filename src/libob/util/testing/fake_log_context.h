// A VLogContext over a RecordingLogger, for tests of components that log
// through the global context.
#pragma once

#include <memory>

#include "libob/util/testing/recording_logger.h"
#include "libob/util/vdebug_log.h"

namespace libob::testing {

class FakeLogContext : public VLogContext {
 public:
  FakeLogContext() : log_(std::make_shared<RecordingLogger>()), vdl_(log_) {}
  std::shared_ptr<logger::Logger> GetLog() const override { return log_; }
  VDebugLog& GetVDebugLog() const override { return vdl_; }

  std::shared_ptr<RecordingLogger> log_;
  mutable VDebugLog vdl_;
};

}  // namespace libob::testing
