/*
 * Turns journal revisions into sets of path strings and keeps the resulting map in step with a
 * three-state machine. A caller that gets true from startInitializeOrWait runs initialize, which
 * computes into a local map and installs it only when no queued change is left. Until then
 * appendToCache, removeFromCache and reinitializeWithResolution put their changes in queue_ when
 * they have no paths ready to install. Once the map is installed they edit it directly, with paths
 * that prepUnflushedPaths computed beforehand outside the lock.
 */
#include "libtarn/journal/tlf/unflushed_path_cache.h"

#include "base/fatal.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/cr/conflict_resolver.h"
#include "logger/logger.h"

namespace libtarn {

namespace {

// A fill that keeps finding queued changes gives up after this many tries.
constexpr int kMaxFillAttempts = 10;

[[noreturn]] void unknownState(unflushedPathCacheState s) {
  base::Fatal(base::Format("Unknown unflushedPathsCache state: %v", static_cast<int>(s)));
}

}  // namespace

base::Error addUnflushedPaths(const base::Context& ctx, const unflushedPathWriter& writer,
                              chainsPathPopulator& populator, const std::vector<unflushedPathMDInfo>& infos,
                              unflushedPathsMap& paths) {
  crChains chains;
  const unflushedPathMDInfo* last = nullptr;
  for (const unflushedPathMDInfo& info : infos) {
    // With 4 already in the map, infos 4, 5, 6 skip 4 and add 5 and 6. Infos 5, 4 fail at 4,
    // because its operations would leave a gap in chains that already hold 5. A failure leaves the
    // entries made so far in `paths`.
    if (paths.contains(info.revision)) {
      if (last == nullptr) {
        writer.log->CDebugf(ctx, "Skipping unflushed paths for revision %d since it's already in the cache",
                            info.revision);
        continue;
      }
      return base::NewError(base::Format("Couldn't skip revision %d after already processing one", info.revision));
    }
    // Creates an empty set, so a revision without operations still appears in the map and the last
    // loop finds an entry for each revision added here.
    paths[info.revision];
    TARN_RETURN_IF_ERROR(chains.addOps(info.pmd,
                                       writerInfo{.uid = writer.uid, .key = writer.key, .revision = info.revision},
                                       info.localTimestamp));
    last = &info;
  }
  if (last == nullptr) return {};

  // The newest revision supplies the keys and root for the path lookup, which is why infos must
  // come oldest first.
  chains.mostRecentChainMDInfo =
      mostRecentChainMetadataInfo{.kmd = last->kmd, .rootInfo = static_cast<const BlockInfo&>(last->pmd.Dir)};
  // Only the last operation of a chain is read below, so the populator is skipped when each of
  // those already has a valid path.
  bool needPaths = false;
  for (const auto& [ptr, chain] : chains.byOriginal) {
    if (!chain->ops.empty() && !chain->ops.back()->getFinalPath().isValid()) needPaths = true;
  }
  if (needPaths) TARN_RETURN_IF_ERROR(populator.populateChainPaths(ctx, *writer.log, chains, true));

  for (const auto& [ptr, chain] : chains.byOriginal) {
    if (chain->ops.empty()) continue;
    const std::string text = chain->ops.back()->getFinalPath().String();
    // Every revision in a chain gets the path of the chain's last operation. If revisions 3 and 5
    // both touched one node and 5 ends with it at a new path, both record that new path.
    for (const OpPtr& o : chain->ops) {
      const tarnmd::Revision rev = o->getWriterInfo().revision;
      auto perRev = paths.find(rev);
      if (perRev == paths.end()) base::Fatal(base::Format("No rev map for revision %d", rev));
      perRev->second.insert(text);
    }
  }
  return {};
}

void reinitUpcCache(tarnmd::Revision rev, unflushedPathsMap& paths, unflushedPathsPerRevMap perRev,
                    bool isLocalSquash) {
  // With revisions 5 to 8 held and rev 7, a local squash drops 7 and 8 and keeps 5 and 6;
  // otherwise only 7 remains.
  if (isLocalSquash) {
    paths.erase(paths.lower_bound(rev), paths.end());
  } else {
    paths.clear();
  }
  paths[rev] = std::move(perRev);
}

std::optional<unflushedPathsMap> unflushedPathCache::getUnflushedPaths() const {
  base::ReadGuard guard(lock_);
  return unflushedPaths_;
}

unflushedPathCacheState unflushedPathCache::stateForTest() const {
  base::ReadGuard guard(lock_);
  return state_;
}

std::pair<bool, std::optional<base::Event>> unflushedPathCache::doStartInitialization() {
  base::WriteGuard guard(lock_);
  switch (state_) {
    case unflushedPathCacheState::upcUninitialized:
      // ready_ holds an event only during a fill; finishFillLocked clears it when the fill ends.
      if (ready_) base::Fatal("Unflushed path cache should not have a non-nil channel when uninitialized");
      state_ = unflushedPathCacheState::upcInitializing;
      ready_.emplace();
      return {true, ready_};
    case unflushedPathCacheState::upcInitializing:
      return {false, ready_};
    case unflushedPathCacheState::upcInitialized:
      return {false, std::nullopt};
  }
  unknownState(state_);
}

base::Result<bool> unflushedPathCache::startInitializeOrWait(const base::Context& ctx) {
  // A wakeup doesn't mean the fill succeeded. After abortInitialization the state is uninitialized
  // again, so the first waiter to loop round becomes the new filler and the others wait on its
  // event.
  while (true) {
    auto [start, ready] = doStartInitialization();
    if (start) return true;
    if (!ready) return false;
    TARN_RETURN_IF_ERROR(ready->Wait(ctx));
  }
}

// The caller must hold lock_ for writing. Woken waiters need that lock to read state_, so callers
// may set the state before or after this call.
void unflushedPathCache::finishFillLocked() {
  queue_.clear();
  if (ready_) {
    (void)ready_->Set();
    ready_.reset();
  }
}

void unflushedPathCache::abortInitialization() {
  base::WriteGuard guard(lock_);
  state_ = unflushedPathCacheState::upcUninitialized;
  finishFillLocked();
}

std::vector<upcQueuedOp> unflushedPathCache::setCacheIfPossible(unflushedPathsMap paths,
                                                                std::shared_ptr<chainsPathPopulator> populator) {
  base::WriteGuard guard(lock_);
  // Checking the queue and installing the map under one lock leaves no gap in which a change could
  // be queued and then lost.
  if (!queue_.empty()) return std::exchange(queue_, {});
  unflushedPaths_ = std::move(paths);
  chainsPopulator_ = std::move(populator);
  finishFillLocked();
  state_ = unflushedPathCacheState::upcInitialized;
  return {};
}

base::Result<unflushedPathCache::initializeResult> unflushedPathCache::initialize(
    const base::Context& ctx, const unflushedPathWriter& writer, std::shared_ptr<chainsPathPopulator> populator,
    const std::vector<unflushedPathMDInfo>& infos) {
  writer.log->CDebugf(ctx, "Initializing unflushed path cache with %d revisions", infos.size());
  unflushedPathsMap paths;
  TARN_RETURN_IF_ERROR(addUnflushedPaths(ctx, writer, *populator, infos, paths));
  // The result carries the paths of `infos` alone, without the queued changes applied below.
  const unflushedPathsMap initial = paths;
  for (int attempt = 0; attempt < kMaxFillAttempts; ++attempt) {
    std::vector<upcQueuedOp> queue = setCacheIfPossible(paths, populator);
    if (queue.empty()) return initializeResult{initial, true};
    // Errors here and below leave the state at upcInitializing, so the caller has to call
    // abortInitialization to release the waiters.
    if (ctx.Err()) return ctx.Err();

    // Apply the queue in passes, each ending at a resolution.
    size_t start = 0;
    // For the queue append 8, append 9, remove 8, reinit 9, append 10, the first pass adds 8 and
    // 9, erases 8 and applies the resolution; the second starts at index 4 and adds 10.
    while (start < queue.size()) {
      std::vector<unflushedPathMDInfo> appends;
      size_t reinit = start;
      for (; reinit < queue.size() && queue[reinit].op != upcQueuedOpType::upcOpReinit; ++reinit) {
        if (queue[reinit].op == upcQueuedOpType::upcOpAppend) appends.push_back(queue[reinit].info);
      }
      writer.log->CDebugf(ctx, "Processing unflushed paths for %d items in the append queue", appends.size());
      TARN_RETURN_IF_ERROR(addUnflushedPaths(ctx, writer, *populator, appends, paths));
      // Removals follow the appends, so a revision both put and flushed during the fill ends up
      // absent.
      for (size_t i = start; i < reinit; ++i) {
        if (queue[i].op == upcQueuedOpType::upcOpRemove) paths.erase(queue[i].rev);
      }
      if (reinit == queue.size()) break;
      const upcQueuedOp& r = queue[reinit];
      unflushedPathsMap single;
      // Computed into an empty map, since `paths` may already hold this revision and would cause
      // it to be skipped.
      TARN_RETURN_IF_ERROR(addUnflushedPaths(ctx, writer, *populator, {r.info}, single));
      reinitUpcCache(r.rev, paths, single[r.info.revision], r.isLocalSquash);
      start = reinit + 1;
    }
  }
  // Nothing was installed and the state is still upcInitializing; abortInitialization is needed
  // here too.
  return initializeResult{initial, false};
}

base::Result<std::optional<unflushedPathsPerRevMap>> unflushedPathCache::prepUnflushedPaths(
    const base::Context& ctx, const unflushedPathWriter& writer, const unflushedPathMDInfo& info) {
  // The shared pointer is copied under the lock and keeps the populator alive while paths are
  // computed without it.
  std::shared_ptr<chainsPathPopulator> populator;
  {
    base::WriteGuard guard(lock_);
    populator = chainsPopulator_;
  }
  if (populator == nullptr) return std::optional<unflushedPathsPerRevMap>();
  unflushedPathsMap paths;
  TARN_RETURN_IF_ERROR(addUnflushedPaths(ctx, writer, *populator, {info}, paths));
  if (paths.size() > 1) base::Fatal(base::Format("%d unflushed revisions on a single put", paths.size()));
  auto perRev = paths.find(info.revision);
  if (perRev == paths.end()) {
    base::Fatal(base::Format("Cannot find per-revision map for revision %d", info.revision));
  }
  return std::optional(std::move(perRev->second));
}

bool unflushedPathCache::appendToCache(const unflushedPathMDInfo& info,
                                       const std::optional<unflushedPathsPerRevMap>& perRev) {
  base::WriteGuard guard(lock_);
  switch (state_) {
    case unflushedPathCacheState::upcUninitialized:
      return true;
    case unflushedPathCacheState::upcInitializing:
      queue_.push_back(upcQueuedOp{.op = upcQueuedOpType::upcOpAppend, .info = info, .rev = info.revision});
      return true;
    case unflushedPathCacheState::upcInitialized:
      // Happens when the paths were prepared before a fill installed the populator and that fill
      // finished before this call.
      if (!perRev) return false;
      (*unflushedPaths_)[info.revision] = *perRev;
      return true;
  }
  unknownState(state_);
}

void unflushedPathCache::removeFromCache(tarnmd::Revision rev) {
  base::WriteGuard guard(lock_);
  switch (state_) {
    case unflushedPathCacheState::upcUninitialized:
      return;
    case unflushedPathCacheState::upcInitializing:
      queue_.push_back(upcQueuedOp{.op = upcQueuedOpType::upcOpRemove, .rev = rev});
      return;
    case unflushedPathCacheState::upcInitialized:
      unflushedPaths_->erase(rev);
      return;
  }
  unknownState(state_);
}

bool unflushedPathCache::reinitializeWithResolution(const unflushedPathMDInfo& info,
                                                    const std::optional<unflushedPathsPerRevMap>& perRev,
                                                    bool isLocalSquash) {
  base::WriteGuard guard(lock_);
  // Prepared paths are installed whatever the state, which also ends a running fill's wait and
  // discards its queue.
  if (perRev) {
    if (unflushedPaths_) {
      reinitUpcCache(info.revision, *unflushedPaths_, *perRev, isLocalSquash);
    } else {
      unflushedPaths_ = unflushedPathsMap{{info.revision, *perRev}};
    }
    finishFillLocked();
    state_ = unflushedPathCacheState::upcInitialized;
    return true;
  }
  switch (state_) {
    case unflushedPathCacheState::upcInitializing:
      queue_.push_back(upcQueuedOp{
          .op = upcQueuedOpType::upcOpReinit, .info = info, .rev = info.revision, .isLocalSquash = isLocalSquash});
      return true;
    case unflushedPathCacheState::upcInitialized:
      return false;
    case unflushedPathCacheState::upcUninitialized:
      return true;
  }
  unknownState(state_);
}

}  // namespace libtarn
