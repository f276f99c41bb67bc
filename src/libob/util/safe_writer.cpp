/*
 * Replaces a file by writing a temporary one and renaming it over the target. One attempt opens
 * the temporary file, hands it to a Replacement, lets the writer fill it through a ByteSink, then
 * finishes and commits it. When a step fails, the outer function pauses and repeats the whole
 * sequence with a new temporary file.
 */
#include "libob/util/safe_writer.h"

#include "ioutil/replace_file.h"
#include "libob/util/file_util.h"
#include "libob/util/trace.h"

namespace libob {
namespace {

constexpr int kAttempts = 5;
constexpr base::Duration kPause = base::kMillisecond * 10;

// The writer's bytes into the replacement's temporary file.
class ReplacementSink : public ByteSink {
 public:
  explicit ReplacementSink(ioutil::Replacement& r) : r_(r) {}
  base::Result<size_t> Write(std::span<const uint8_t> data) override {
    // The replacement reports only success or an error, so a success counts as all bytes written.
    TARN_RETURN_IF_ERROR(r_.Write(data));
    return data.size();
  }

 private:
  ioutil::Replacement& r_;
};

base::Error SafeWriteToFileOnce(SafeWriteLogger& log, const SafeWriter& writer, mode_t mode) {
  const std::string target = writer.GetFilename();
  log.Debug("+ Writing to %s", target);
  base::Result<TempFile> opened = OpenTempFile(target, "", mode);
  log.Debug("| Temporary file generated: %s", opened.has_value() ? opened->name : std::string());
  if (!opened.ok()) return opened.error();
  base::Result<ioutil::Replacement> tmp =
      ioutil::Replacement::Adopt(opened->fd, opened->name, target, mode, ioutil::Perm::kUmask);
  if (!tmp.ok()) return tmp.error();

  ReplacementSink sink(*tmp);
  base::Error err = writer.WriteTo(sink).error();
  // Each step runs only if the one before it succeeded; the commit comes last, so content that
  // failed to be written or finished is not renamed over the target.
  if (err) {
    log.Errorf("Error writing temporary file %s: %s", tmp->temp_path(), err);
  } else if ((err = tmp->Finish())) {
    log.Errorf("Error closing temporary file %s: %s", tmp->temp_path(), err);
  } else if ((err = tmp->Commit())) {
    log.Errorf("Error renaming file %s: %s", tmp->temp_path(), err);
  }
  log.Debug("- Wrote to %s -> %s", target, ErrToOk(err));
  return err;
}

}  // namespace

base::Error SafeWriteToFile(SafeWriteLogger& log, const SafeWriter& writer, mode_t mode, const Pause& pause) {
  base::Error err;
  // Five attempts have at most four pauses between them, 40 ms in all. WriteTo may run once per
  // attempt, so a writer must be able to give its content again.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) {
      log.Debug("Retrying failed safeWriteToFileOnce - %s", err);
      pause(kPause);
    }
    err = SafeWriteToFileOnce(log, writer, mode);
    if (!err) return {};
  }
  // Only the error of the last attempt is returned; earlier ones appear in the log.
  return err;
}

base::Result<int64_t> File::WriteTo(ByteSink& w) const {
  base::Result<size_t> n = w.Write(data_);
  return base::Result<int64_t>(static_cast<int64_t>(n.value_or(0)), n.error());
}

}  // namespace libob
