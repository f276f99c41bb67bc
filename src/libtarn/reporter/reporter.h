// Reporter: where every part of the file system hands the errors it meets on
// a folder, and the notifications of noteworthy work for the local service.
// It never makes the caller wait. Any task may call it.
#pragma once

#include <cstdint>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "protocol/oxbeam1/identifiers.h"
#include "protocol/oxbeam1/tarn.h"
#include "tlf/type.h"

namespace libtarn {

// The operation during which an error happened.
enum class ErrorModeType : int32_t {
  ReadMode = 0,
  WriteMode = 1,
};

struct ReportedError {
  base::Time Time;
  base::Error Error;
  // At most 20 return addresses, where the error was reported.
  std::vector<void*> Stack;
};

class Reporter {
 public:
  virtual ~Reporter() = default;

  // Oldest first.
  virtual std::vector<ReportedError> AllKnownErrors() = 0;
  virtual void Notify(const base::Context& ctx, const oxbeam1::FSNotification& notification) = 0;
  virtual void NotifySyncStatus(const base::Context& ctx, const oxbeam1::FSPathSyncStatus& status) = 0;
  virtual void ReportErr(const base::Context& ctx, const oxbeam1::CanonicalTlfName& tlfName, tlf::Type t,
                         ErrorModeType mode, const base::Error& err) = 0;
  virtual void Shutdown() = 0;
};

}  // namespace libtarn
