// The write journal as the engine reaches it: the journal server when the
// registry's block server is the journal's wrapper, each folder's journal
// status, and the waits for a folder's journal to flush. Until the journal
// exists, GetJournalServer answers "Write journal not enabled".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "codec/record.h"
#include "libtarn/journal/background_work_status.h"
#include "tarnmd/revision.h"
#include "tlf/id.h"

namespace logger {
class Logger;
}  // namespace logger

namespace libtarn {

class Config;
class MDOps;
class TlfHandle;
class chainsPathPopulator;

// A put into the journal conflicted with what it holds; counted as a
// revision conflict.
class MDJournalConflictError : public base::ErrorBase {
 public:
  std::string Message() const override { return "MD journal conflict error"; }
};

// The status of one folder's journal; JSON keys are the field names.
struct TLFJournalStatus {
  std::string Dir;
  // The first and last unflushed revision; 0 when the journal holds none.
  int64_t RevisionStart = 0;
  int64_t RevisionEnd = 0;
  std::string BranchID;
  uint64_t BlockOpCount = 0;
  int64_t StoredBytes = 0;
  int64_t StoredFiles = 0;
  int64_t UnflushedBytes = 0;
  std::vector<std::string> UnflushedPaths;
  int64_t QuotaUsedBytes = 0;
  int64_t QuotaLimitBytes = 0;
  // Empty when the last flush succeeded.
  std::string LastFlushErr;

  TARN_CODEC_RECORD(TLFJournalStatus, TARN_CODEC_FIELD(Dir, "Dir"), TARN_CODEC_FIELD(RevisionStart, "RevisionStart"),
                    TARN_CODEC_FIELD(RevisionEnd, "RevisionEnd"), TARN_CODEC_FIELD(BranchID, "BranchID"),
                    TARN_CODEC_FIELD(BlockOpCount, "BlockOpCount"), TARN_CODEC_FIELD(StoredBytes, "StoredBytes"),
                    TARN_CODEC_FIELD(StoredFiles, "StoredFiles"), TARN_CODEC_FIELD(UnflushedBytes, "UnflushedBytes"),
                    TARN_CODEC_FIELD(UnflushedPaths, "UnflushedPaths"),
                    TARN_CODEC_FIELD(QuotaUsedBytes, "QuotaUsedBytes"),
                    TARN_CODEC_FIELD(QuotaLimitBytes, "QuotaLimitBytes"),
                    TARN_CODEC_FIELD(LastFlushErr, "LastFlushErr", codec::kOmitEmpty));
};

class JournalServer {
 public:
  virtual ~JournalServer() = default;

  // "Journal not enabled for %s" when the folder has no journal.
  virtual base::Result<TLFJournalStatus> JournalStatus(const tlf::ID& id) = 0;
  // The same, with UnflushedPaths filled in.
  virtual base::Result<TLFJournalStatus> JournalStatusWithPaths(const base::Context& ctx, const tlf::ID& id,
                                                                chainsPathPopulator& populator) = 0;
  // Until the folder's journal has flushed what it holds.
  virtual base::Error Wait(const base::Context& ctx, const tlf::ID& id) = 0;
  // The metadata operations that bypass the journal.
  virtual std::shared_ptr<MDOps> delegateMDOps() = 0;

  // The drive's journal control files. `handle` may be null.
  virtual base::Error Enable(const base::Context& ctx, const tlf::ID& id, std::shared_ptr<const TlfHandle> handle,
                             TLFJournalBackgroundWorkStatus bws) = 0;
  virtual base::Error Flush(const base::Context& ctx, const tlf::ID& id) = 0;
  virtual void PauseBackgroundWork(const base::Context& ctx, const tlf::ID& id) = 0;
  virtual void ResumeBackgroundWork(const base::Context& ctx, const tlf::ID& id) = 0;
  // Whether the journal had been enabled.
  virtual base::Result<bool> Disable(const base::Context& ctx, const tlf::ID& id) = 0;
  virtual base::Error EnableAuto(const base::Context& ctx) = 0;
  virtual base::Error DisableAuto(const base::Context& ctx) = 0;

  // One more sync of dirty data in flight (one count for the whole server);
  // journals cannot be disabled while any is.
  virtual void dirtyOpStart(const tlf::ID& id) = 0;
  // One less; ending one when none is counted is a programming error.
  virtual void dirtyOpEnd(const tlf::ID& id) = 0;
};

base::Result<std::shared_ptr<JournalServer>> GetJournalServer(const Config& config);

// A journal server exists and reports a status for the folder.
bool TLFJournalEnabled(const Config& config, const tlf::ID& id);

// Waits until the folder's journal has flushed; at once with no error when
// journaling is off.
base::Error WaitForTLFJournal(const base::Context& ctx, const Config& config, const tlf::ID& id,
                              logger::Logger& log);

}  // namespace libtarn
