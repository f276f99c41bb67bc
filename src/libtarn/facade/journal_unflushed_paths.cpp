// Each folder's unflushed paths come from its engine's status, which asks
// the folder's journal with the engine's block state to resolve the paths.
// An engine without a head (nothing opened the folder since the start)
// cannot name them; its journal's counts still go into the totals.
#include "libtarn/facade/journal_unflushed_paths.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/bounded_queue.h"
#include "base/task_group.h"
#include "libtarn/config/config.h"
#include "libtarn/facade/tarn_ops.h"

namespace libtarn {
namespace {

constexpr size_t kMaxStatusWorkers = 10;

class incompleteStatusError : public base::ErrorBase {
 public:
  std::string Message() const override { return "Incomplete status"; }
};

struct folderPaths {
  std::vector<std::string> paths;
  int64_t storedBytes = 0;
  int64_t unflushedBytes = 0;
};

// What the status workers gather, under its lock.
struct gatheredPaths {
  std::mutex lock;
  std::vector<folderPaths> results;
  std::atomic<bool> pathsUnknown = false;
};

// One folder's paths from its engine's status, or from its journal's counts
// alone when the engine has no journal status.
base::Error gatherFolderPaths(const base::Context& ctx, Config& config,
                              const base::Result<std::shared_ptr<JournalServer>>& journal, const tlf::ID& id,
                              gatheredPaths& gathered) {
  TARN_ASSIGN_OR_RETURN(FolderStatusAndSignal s, config.TARNOps()->FolderStatus(ctx, FolderBranch{id, ""}));
  if (!s.status.Journal) {
    if (!journal.ok()) return {};
    base::Result<TLFJournalStatus> own = (*journal)->JournalStatus(id);
    if (!own.ok()) return {};
    if (own->RevisionEnd != 0) gathered.pathsUnknown = true;
    std::lock_guard guard(gathered.lock);
    gathered.results.push_back({{}, own->StoredBytes, own->UnflushedBytes});
    return {};
  }
  const TLFJournalStatus& js = *s.status.Journal;
  {
    std::lock_guard guard(gathered.lock);
    gathered.results.push_back({js.UnflushedPaths, js.StoredBytes, js.UnflushedBytes});
  }
  if (!js.UnflushedPaths.empty() && js.UnflushedPaths.back() == "...") return incompleteStatusError{};
  return {};
}

// The paths and, when every folder named all of its own, the byte totals.
void addUpPaths(const std::vector<folderPaths>& results, bool complete, JournalServerStatus& status) {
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
    return;
  }
  status.StoredBytes = storedBytes;
  status.UnflushedBytes = unflushedBytes;
}

}  // namespace

base::Error fillInJournalStatusUnflushedPaths(const base::Context& ctx, Config& config, JournalServerStatus& status,
                                              const std::vector<tlf::ID>& tlfIDs) {
  if (tlfIDs.empty()) return {};
  base::Result<std::shared_ptr<JournalServer>> journal = GetJournalServer(config);
  gatheredPaths gathered;
  base::BoundedQueue<tlf::ID> todo(tlfIDs.size());
  base::TaskGroup group(ctx);
  const size_t workers = std::min(tlfIDs.size(), kMaxStatusWorkers);
  for (size_t i = 0; i < workers; ++i) {
    group.Go([&](const base::Context& groupCtx) -> base::Error {
      for (;;) {
        if (groupCtx.Err()) return groupCtx.Err();
        base::Result<tlf::ID> id = todo.Receive(groupCtx);
        if (!id.ok()) return id.error() == base::EndOfStream() ? base::Error() : id.error();
        TARN_RETURN_IF_ERROR(gatherFolderPaths(groupCtx, config, journal, *id, gathered));
      }
    });
  }
  for (const tlf::ID& id : tlfIDs) (void)todo.Send(ctx, id);
  todo.Close();
  base::Error err = group.Wait();
  if (err && !base::causeIs<incompleteStatusError>(err)) return err;
  addUpPaths(gathered.results, !err && !gathered.pathsUnknown, status);
  return {};
}

}  // namespace libtarn
