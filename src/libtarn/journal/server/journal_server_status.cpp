// The journal server's reports: the sum over all journals, one folder's
// status, and the unflushed paths of every folder gathered from their
// engines.
#include <algorithm>
#include <mutex>

#include "base/format.h"
#include "base/task_group.h"
#include "libtarn/config/config.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/journal/disk_limiter.h"
#include "libtarn/journal/server/journal_server_standard.h"
#include "logger/logger.h"

namespace libtarn {

namespace {

constexpr size_t kMaxStatusWorkers = 10;

class incompleteStatusError : public base::ErrorBase {
 public:
  std::string Message() const override { return "Incomplete status"; }
};

}  // namespace

JournalServerStatusAndIDs JournalServerStandard::Status(const base::Context& ctx) {
  std::shared_lock guard(lock_);
  JournalServerStatusAndIDs out;
  for (const auto& [id, j] : tlfJournals_) {
    base::Result<tlfJournalByteCounts> counts = j->getByteCounts();
    if (!counts.ok()) {
      log_->CWarningf(ctx, "Couldn't calculate stored bytes/stored files/unflushed bytes for %s: %+v", j->tlfID(),
                      counts.error());
    } else {
      out.status.StoredBytes += counts->storedBytes;
      out.status.StoredFiles += counts->storedFiles;
      out.status.UnflushedBytes += counts->unflushedBytes;
    }
    out.tlfIDs.push_back(id);
  }
  out.status.RootDir = rootPath();
  out.status.Version = 1;
  out.status.CurrentUID = currentUID_.String();
  out.status.CurrentVerifyingKey = currentVerifyingKey_.IsNil() ? "" : currentVerifyingKey_.KID().String();
  out.status.EnableAuto = serverConfig_.autoEnabled();
  out.status.EnableAutoSetByUser = serverConfig_.reportedSetByUser();
  out.status.JournalCount = static_cast<int>(out.tlfIDs.size());
  if (std::shared_ptr<DiskLimiter> limiter = config_.DiskLimiter()) {
    out.status.DiskLimiterStatus = limiter->getStatus(ctx, currentUID_.AsUserOrTeam());
  }
  return out;
}

base::Result<TLFJournalStatus> JournalServerStandard::JournalStatus(const tlf::ID& id) {
  std::shared_ptr<tlfJournal> j = getTLFJournal(id, nullptr);
  if (!j) return base::NewError(base::Format("Journal not enabled for %s", id));
  return j->getJournalStatus();
}

base::Result<TLFJournalStatus> JournalServerStandard::JournalStatusWithPaths(const base::Context& ctx,
                                                                             const tlf::ID& id,
                                                                             chainsPathPopulator& populator) {
  std::shared_ptr<tlfJournal> j = getTLFJournal(id, nullptr);
  if (!j) return base::NewError(base::Format("Journal not enabled for %s", id));
  return j->getJournalStatusWithPaths(ctx, populator);
}

base::Error fillInJournalStatusUnflushedPaths(const base::Context& ctx, Config& config, JournalServerStatus& status,
                                              const std::vector<tlf::ID>& tlfIDs) {
  if (tlfIDs.empty()) return {};
  struct folderPaths {
    std::vector<std::string> paths;
    int64_t storedBytes = 0;
    int64_t unflushedBytes = 0;
  };
  std::mutex resultsLock;
  std::vector<folderPaths> results;
  base::BoundedQueue<tlf::ID> todo(tlfIDs.size());
  base::TaskGroup group(ctx);
  const size_t workers = std::min(tlfIDs.size(), kMaxStatusWorkers);
  for (size_t i = 0; i < workers; ++i) {
    group.Go([&](const base::Context& groupCtx) -> base::Error {
      for (;;) {
        if (groupCtx.Err()) return groupCtx.Err();
        base::Result<tlf::ID> id = todo.Receive(groupCtx);
        if (!id.ok()) return id.error() == base::EndOfStream() ? base::Error() : id.error();
        TARN_ASSIGN_OR_RETURN(FolderStatusAndSignal s,
                              config.TARNOps()->FolderStatus(groupCtx, FolderBranch{*id, ""}));
        if (!s.status.Journal) continue;
        const TLFJournalStatus& js = *s.status.Journal;
        {
          std::lock_guard guard(resultsLock);
          results.push_back({js.UnflushedPaths, js.StoredBytes, js.UnflushedBytes});
        }
        if (!js.UnflushedPaths.empty() && js.UnflushedPaths.back() == "...") return incompleteStatusError{};
      }
    });
  }
  for (const tlf::ID& id : tlfIDs) (void)todo.Send(ctx, id);
  todo.Close();
  base::Error err = group.Wait();
  if (err && !base::causeIs<incompleteStatusError>(err)) return err;
  const bool complete = !err;
  int64_t storedBytes = 0;
  int64_t unflushedBytes = 0;
  for (const folderPaths& r : results) {
    for (const std::string& p : r.paths) {
      if (p != "...") status.UnflushedPaths.push_back(p);
    }
    storedBytes += r.storedBytes;
    unflushedBytes += r.unflushedBytes;
  }
  if (!complete) {
    status.UnflushedPaths.push_back("...");
    return {};
  }
  status.StoredBytes = storedBytes;
  status.UnflushedBytes = unflushedBytes;
  return {};
}

}  // namespace libtarn
