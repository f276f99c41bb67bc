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
#include "jsonw/value.h"
#include "libtarn/data/branch_id.h"
#include "libtarn/journal/background_work_status.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarnblock/id.h"
#include "tarncrypto/keys.h"
#include "tarnmd/revision.h"
#include "tlf/id.h"

namespace logger {
class Logger;
}  // namespace logger

namespace libtarn {

class BlockCache;
class BlockServer;
class Config;
class DirtyBlockCache;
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

// A folder journal of the storage root that this program leaves as it is
// and does not flush: written for other servers, by another user or device,
// or one that could not be opened.
struct KeptAsideJournal {
  std::string Dir;
  std::string Reason;
  // -1 when its counts cannot be read.
  int64_t StoredBytes = 0;
  int64_t UnflushedBytes = 0;
};

// The status of all journals.
struct JournalServerStatus {
  std::string RootDir;
  int Version = 1;
  // Empty when there is no current user or device.
  std::string CurrentUID;
  std::string CurrentVerifyingKey;
  bool EnableAuto = false;
  bool EnableAutoSetByUser = false;
  int JournalCount = 0;
  int64_t StoredBytes = 0;
  int64_t StoredFiles = 0;
  int64_t UnflushedBytes = 0;
  // Empty until fillInJournalStatusUnflushedPaths adds them.
  std::vector<std::string> UnflushedPaths;
  jsonw::Value DiskLimiterStatus;
  // Not in the counts above, which are of the journals this program flushes.
  std::vector<KeptAsideJournal> KeptAside;
};

// The status and the folders that have journals.
struct JournalServerStatusAndIDs {
  JournalServerStatus status;
  std::vector<tlf::ID> tlfIDs;
};

// The journal tells the facade when a folder's journal changes branch and
// when it flushed a revision.
class branchChangeListener {
 public:
  virtual ~branchChangeListener() = default;
  virtual void onTLFBranchChange(const tlf::ID& id, const BranchID& bid) = 0;
};
class mdFlushListener {
 public:
  virtual ~mdFlushListener() = default;
  virtual void onMDFlush(const tlf::ID& id, const BranchID& bid, tarnmd::Revision rev) = 0;
};

class JournalServer {
 public:
  virtual ~JournalServer() = default;

  virtual JournalServerStatusAndIDs Status(const base::Context& ctx) = 0;
  // Enables the journals on disk of this user and device.
  virtual base::Error EnableExistingJournals(const base::Context& ctx, const oxbeam1::UID& uid,
                                             const tarncrypto::VerifyingKey& key,
                                             TLFJournalBackgroundWorkStatus bws) = 0;

  // The journal's wrappers of the registry's components. The block server
  // and metadata operations wrap the ones the server was made over; each
  // cache given becomes the journal's delegate.
  virtual std::shared_ptr<BlockServer> newJournalBlockServer() = 0;
  virtual std::shared_ptr<MDOps> newJournalMDOps() = 0;
  virtual std::shared_ptr<BlockCache> newJournalBlockCache(std::shared_ptr<BlockCache> delegate) = 0;
  virtual std::shared_ptr<DirtyBlockCache> newJournalDirtyBlockCache(std::shared_ptr<DirtyBlockCache> syncCache,
                                                                     std::shared_ptr<DirtyBlockCache> journalCache) = 0;

  // "Journal not enabled for %s" when the folder has no journal.
  virtual base::Result<TLFJournalStatus> JournalStatus(const tlf::ID& id) = 0;
  // Whether JournalStatus would succeed.
  virtual bool JournalEnabled(const tlf::ID& id) { return JournalStatus(id).ok(); }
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
  // A folder without a journal gets one, made paused, where journals are
  // made on first use (a team folder's needs `handle`); else "Journal not
  // enabled for %s".
  virtual base::Error PauseBackgroundWork(const base::Context& ctx, const tlf::ID& id,
                                          std::shared_ptr<const TlfHandle> handle) = 0;
  virtual void ResumeBackgroundWork(const base::Context& ctx, const tlf::ID& id) = 0;
  // Ends the folder's flushing for good once the flush under way stopped: no
  // revision is reported flushed after it, and what the journal holds stays
  // for the next start.
  virtual void StopBackgroundWork(const base::Context& ctx, const tlf::ID& id) = 0;
  // Whether the journal had been enabled.
  virtual base::Result<bool> Disable(const base::Context& ctx, const tlf::ID& id) = 0;
  virtual base::Error EnableAuto(const base::Context& ctx) = 0;
  virtual base::Error DisableAuto(const base::Context& ctx) = 0;

  // Revision `rev` of branch `bid` of the folder failed before its journal
  // took it (a resolution's revision is on the master branch): the blocks
  // among `ids` that its attempt alone put there are dropped at once, with
  // their space. The blocks the servers got are not touched.
  virtual base::Error dropBlocksOfFailedRevision(const base::Context& ctx, const tlf::ID& id, const BranchID& bid,
                                                 tarnmd::Revision rev, const std::vector<tarnblock::ID>& ids) = 0;

  // One more sync of dirty data in flight (one count for the whole server);
  // journals cannot be disabled while any is.
  virtual void dirtyOpStart(const tlf::ID& id) = 0;
  // One less; ending one when none is counted is a programming error.
  virtual void dirtyOpEnd(const tlf::ID& id) = 0;
};

// The journal's block server names its journal: that is how a registry's
// journal is found.
class journalServerOwner {
 public:
  virtual ~journalServerOwner() = default;
  virtual std::shared_ptr<JournalServer> journalServer() const = 0;
};

// The journal server when the registry's block server is the journal's.
base::Result<std::shared_ptr<JournalServer>> GetJournalServer(const Config& config);

// A journal server exists and reports a status for the folder.
bool TLFJournalEnabled(const Config& config, const tlf::ID& id);

// Waits until the folder's journal has flushed; at once with no error when
// journaling is off.
base::Error WaitForTLFJournal(const base::Context& ctx, const Config& config, const tlf::ID& id,
                              logger::Logger& log);

}  // namespace libtarn
