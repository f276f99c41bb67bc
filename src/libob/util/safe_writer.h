// Whole-file writes that never leave a partly written target: the content goes
// to a fresh temporary file beside the target, which is flushed, closed and
// renamed over it, with up to five attempts.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/nullable.h"
#include "base/result.h"
#include "libob/util/io.h"
#include "libob/util/pause.h"
#include "logger/logger.h"

namespace libob {

class SafeWriter {
 public:
  virtual ~SafeWriter() = default;
  virtual std::string GetFilename() const = 0;
  virtual base::Result<int64_t> WriteTo(ByteSink& w) const = 0;
};

// The global context's logger serves.
using SafeWriteLogger = logger::Logger;

// A new file is created with `mode` (0600 when 0).
base::Error SafeWriteToFile(SafeWriteLogger& log, const SafeWriter& writer, mode_t mode,
                            const Pause& pause = SleepPause);

// The simplest safe writer: the whole new content.
class File : public SafeWriter {
 public:
  File(std::string filename, base::Bytes data, mode_t perm)
      : filename_(std::move(filename)), data_(std::move(data)), perm_(perm) {}

  std::string GetFilename() const override { return filename_; }
  base::Result<int64_t> WriteTo(ByteSink& w) const override;
  base::Error Save(SafeWriteLogger& log) const { return SafeWriteToFile(log, *this, perm_); }

 private:
  std::string filename_;
  base::Bytes data_;
  mode_t perm_;
};

}  // namespace libob
