#include "libtarn/blocks/block_puts.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "base/fatal.h"
#include "base/task_group.h"
#include "libtarn/blocks/block_cache.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/bserver/block_server.h"
#include "libtarn/errors/errors.h"
#include "libtarn/journal/disk_limit_timeout.h"
#include "libtarn/reporter/reporter.h"
#include "tarnblock/bserver_errors.h"

namespace libtarn {

namespace {

// A first reference to bytes hashed to the pointer's ID: bytes hashed to
// another ID go as a plain put, which the server checks and refuses.
bool isHashedPut(const BlockPointer& blockPtr, const ReadyBlockData& readyBlockData) {
  return blockPtr.Context.GetRefNonce() == tarnblock::ZeroRefNonce && readyBlockData.buf.id() == blockPtr.ID;
}

// A non-throttled over-quota answer is success after one warning; a
// disk-limit timeout is reported once.
base::Error checkLimitErrs(const base::Context& ctx, Reporter& reporter, const tlf::ID& tlfID,
                           const oxbeam1::CanonicalTlfName& tlfName, base::Error err) {
  if (!err) return {};
  const base::Error root = base::RootCause(err);
  if (const auto* timeout = dynamic_cast<const ErrDiskLimitTimeout*>(root.get())) {
    if (timeout->reportable()) {
      reporter.ReportErr(ctx, tlfName, tlfID.Type(), ErrorModeType::WriteMode, err);
      timeout->clearReportable();
    }
    return err;
  }
  if (const auto* quota = dynamic_cast<const tarnblock::BServerErrorOverQuota*>(root.get())) {
    if (!quota->Throttled) {
      reporter.ReportErr(ctx, tlfName, tlfID.Type(), ErrorModeType::WriteMode,
                         OverQuotaWarning(quota->Usage, quota->Limit));
      return {};
    }
  }
  return err;
}

// The rest of a put once the server answered `putErr`.
base::Error finishBlockPut(const base::Context& ctx, Reporter& reporter, const tlf::ID& tlfID,
                           const oxbeam1::CanonicalTlfName& tlfName, const blockState& state, base::Error putErr,
                           std::vector<const FileBlock*>& toRemove) {
  base::Error err = checkLimitErrs(ctx, reporter, tlfID, tlfName, std::move(putErr));
  if (!err && state.syncedCb) err = state.syncedCb();
  if (isCannotReferenceError(err)) {
    const auto* fb = dynamic_cast<const FileBlock*>(state.block.get());
    if (fb != nullptr && !fb->IsInd) toRemove.push_back(fb);
  }
  return err;
}

// The hashed puts of `states` through the server's batch, when it takes
// one; the others, or all of them, are left in `rest`. The first failure in
// order is returned.
base::Error putAsBatch(const base::Context& ctx, BlockServer& bserv, Reporter& reporter, const tlf::ID& tlfID,
                       const oxbeam1::CanonicalTlfName& tlfName, const std::vector<blockState>& states,
                       std::vector<const blockState*>& rest, std::vector<const FileBlock*>& toRemove) {
  std::vector<HashedBlockPut> puts;
  std::vector<const blockState*> batched;
  for (const blockState& s : states) {
    if (isHashedPut(s.blockPtr, s.readyBlockData)) {
      puts.push_back(HashedBlockPut{&s.readyBlockData.buf, s.blockPtr.Context, &s.readyBlockData.serverHalf});
      batched.push_back(&s);
    } else {
      rest.push_back(&s);
    }
  }
  std::optional<std::vector<base::Error>> answers;
  if (!puts.empty()) answers = bserv.PutHashedBatch(ctx, tlfID, puts);
  if (!answers) {
    rest.clear();
    for (const blockState& s : states) rest.push_back(&s);
    return {};
  }
  if (answers->size() != batched.size()) base::Fatal("a batch of block puts got the wrong number of answers");
  base::Error first;
  for (size_t i = 0; i < batched.size(); ++i) {
    base::Error err = finishBlockPut(ctx, reporter, tlfID, tlfName, *batched[i], std::move((*answers)[i]), toRemove);
    if (err && !first) first = std::move(err);
  }
  return first;
}

}  // namespace

base::Error putBlockToServer(const base::Context& ctx, BlockServer& bserv, const tlf::ID& tlfID,
                             const BlockPointer& blockPtr, const ReadyBlockData& readyBlockData) {
  if (isHashedPut(blockPtr, readyBlockData)) {
    return bserv.PutHashed(ctx, tlfID, readyBlockData.buf, blockPtr.Context, readyBlockData.serverHalf);
  }
  if (blockPtr.Context.GetRefNonce() == tarnblock::ZeroRefNonce) {
    return bserv.Put(ctx, tlfID, blockPtr.ID, blockPtr.Context, readyBlockData.buf.bytes(), readyBlockData.serverHalf);
  }
  return bserv.AddBlockReference(ctx, tlfID, blockPtr.ID, blockPtr.Context);
}

base::Error PutBlockCheckLimitErrs(const base::Context& ctx, BlockServer& bserv, Reporter& reporter,
                                   const tlf::ID& tlfID, const BlockPointer& blockPtr,
                                   const ReadyBlockData& readyBlockData, const oxbeam1::CanonicalTlfName& tlfName) {
  return checkLimitErrs(ctx, reporter, tlfID, tlfName, putBlockToServer(ctx, bserv, tlfID, blockPtr, readyBlockData));
}

bool isCannotReferenceError(const base::Error& err) {
  return base::isType<tarnblock::BServerErrorBlockArchived>(err) ||
         base::isType<tarnblock::BServerErrorBlockDeleted>(err) ||
         base::isType<tarnblock::BServerErrorBlockNonExistent>(err) ||
         base::isType<tarnblock::BServerErrorMaxRefExceeded>(err);
}

base::Error doOneBlockPut(const base::Context& ctx, BlockServer& bserv, Reporter& reporter, const tlf::ID& tlfID,
                          const oxbeam1::CanonicalTlfName& tlfName, const blockState& state,
                          std::vector<const FileBlock*>& toRemove) {
  return finishBlockPut(ctx, reporter, tlfID, tlfName, state,
                        putBlockToServer(ctx, bserv, tlfID, state.blockPtr, state.readyBlockData), toRemove);
}

base::Result<std::vector<BlockPointer>> doBlockPuts(const base::Context& ctx, BlockServer& bserv, BlockCache& bcache,
                                                    Reporter& reporter, const traceLogger& log,
                                                    const traceLogger& deferLog, const tlf::ID& tlfID,
                                                    const oxbeam1::CanonicalTlfName& tlfName,
                                                    const blockPutState& bps) {
  const std::vector<blockState>& states = bps.blockStates;
  log.LazyTrace(ctx, "doBlockPuts with %d blocks", states.size());
  base::Error err;
  std::vector<BlockPointer> blocksToRemove;
  if (!states.empty()) {
    // A store that takes the puts as one batch writes them for about the
    // cost of one; the others go one by one.
    std::vector<const FileBlock*> toRemove;
    std::vector<const blockState*> rest;
    err = putAsBatch(ctx, bserv, reporter, tlfID, tlfName, states, rest, toRemove);
    if (!err && !rest.empty()) {
      // The states go out in order through one shared position, as through a
      // queue sized to the batch; the feeding side never waits.
      std::atomic<size_t> next{0};
      std::mutex removeMu;
      // Each worker mostly waits on the server: all of them in flight at once.
      // The caller, which would only wait, is one of them: a sync of one
      // block puts it with no hand-off between threads.
      base::TaskGroup group(ctx, base::TaskGroup::Kind::kWait);
      const int workers = std::min<int>(static_cast<int>(rest.size()), kMaxParallelBlockPuts);
      auto worker = [&](const base::Context& gctx) -> base::Error {
        for (size_t n = next++; n < rest.size(); n = next++) {
          std::vector<const FileBlock*> refused;
          base::Error putErr = doOneBlockPut(gctx, bserv, reporter, tlfID, tlfName, *rest[n], refused);
          if (!refused.empty()) {
            std::lock_guard lock(removeMu);
            toRemove.insert(toRemove.end(), refused.begin(), refused.end());
          }
          if (putErr) return putErr;
        }
        return {};
      };
      group.GoOnWait(worker);
      for (int i = 1; i < workers; ++i) group.Go(worker);
      err = group.Wait();
    }
    if (isCannotReferenceError(err)) {
      // Several workers may refuse references to one block object; its
      // pointers are listed once.
      std::sort(toRemove.begin(), toRemove.end());
      toRemove.erase(std::unique(toRemove.begin(), toRemove.end()), toRemove.end());
      for (const FileBlock* fb : toRemove) {
        for (const blockState& s : states) {
          if (s.block.get() == fb) blocksToRemove.push_back(s.blockPtr);
        }
        if (base::Error e = bcache.DeleteKnownPtr(tlfID, *fb)) log->CWarningf(ctx, "Couldn't delete ptr for a block: %v", e);
        if (!blocksToRemove.empty()) {
          if (base::Error e = bcache.DeleteTransient(blocksToRemove.back(), tlfID)) {
            log->CWarningf(ctx, "Couldn't delete block: %v", e);
          }
        }
      }
    }
  }
  deferLog.LazyTrace(ctx, "doBlockPuts with %d blocks (err=%v)", states.size(), err);
  return base::Result<std::vector<BlockPointer>>(std::move(blocksToRemove), err);
}

}  // namespace libtarn
