#include "libob/util/safe_writer.h"

#include <unistd.h>

#include "libob/util/file_util.h"
#include "libob/util/sys_error.h"
#include "libob/util/trace.h"

namespace libob {
namespace {

constexpr int kAttempts = 5;
constexpr base::Duration kPause = base::kMillisecond * 10;

base::Error WriteAndClose(SafeWriteLogger& log, const SafeWriter& writer, const TempFile& tmp) {
  FdSink sink(tmp.fd, tmp.name);
  if (base::Error err = writer.WriteTo(sink).error()) {
    log.Errorf("Error writing temporary file %s: %s", tmp.name, err);
    ::close(tmp.fd);
    return err;
  }
  base::Error err = ::fsync(tmp.fd) == 0 ? base::Error() : LastSysError("sync", tmp.name);
  if (::close(tmp.fd) != 0 && !err) err = LastSysError("close", tmp.name);
  if (err) log.Errorf("Error closing temporary file %s: %s", tmp.name, err);
  return err;
}

base::Error SafeWriteToFileOnce(SafeWriteLogger& log, const SafeWriter& writer, mode_t mode) {
  const std::string target = writer.GetFilename();
  log.Debug("+ Writing to %s", target);
  base::Result<TempFile> tmp = OpenTempFile(target, "", mode);
  log.Debug("| Temporary file generated: %s", tmp.has_value() ? tmp->name : std::string());
  if (!tmp.ok()) return tmp.error();

  base::Error err = WriteAndClose(log, writer, *tmp);
  if (!err && ::rename(tmp->name.c_str(), target.c_str()) != 0) {
    err = LastSysError("rename", tmp->name);
    log.Errorf("Error renaming file %s: %s", tmp->name, err);
  }
  if (err) ::unlink(tmp->name.c_str());
  log.Debug("- Wrote to %s -> %s", target, ErrToOk(err));
  return err;
}

}  // namespace

base::Error SafeWriteToFile(SafeWriteLogger& log, const SafeWriter& writer, mode_t mode, const Pause& pause) {
  base::Error err;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) {
      log.Debug("Retrying failed safeWriteToFileOnce - %s", err);
      pause(kPause);
    }
    err = SafeWriteToFileOnce(log, writer, mode);
    if (!err) return {};
  }
  return err;
}

base::Result<int64_t> File::WriteTo(ByteSink& w) const {
  base::Result<size_t> n = w.Write(data_);
  return base::Result<int64_t>(static_cast<int64_t>(n.value_or(0)), n.error());
}

}  // namespace libob
