// Rekeying: the request the facade forwards to the folder's rekey state
// machine, and the rekey itself, which the machine runs inside the metadata
// write loop: a successor revision that the key manager rekeys and that is
// written as a rekey revision, or no revision when none is needed.
#include <memory>
#include <mutex>
#include <optional>

#include "base/fatal.h"
#include "base/format.h"
#include "libtarn/config/config.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/keys/key_cache.h"
#include "libtarn/kmd/key_manager.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/ops/rekey_op.h"
#include "libtarn/rekey/rekey_events.h"
#include "libtarn/reporter/notifications.h"
#include "libtarn/reporter/reporter.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// Whether the key manager's error says this device still lacks access.
bool needsRekeyBySomeoneElse(const base::Error& err) {
  // A deadline error counts as missing access too: it is how a paper key prompt that nobody
  // answered in time comes back, and rekeyLocked then handles it like the two errors that ask for
  // a rekey.
  return base::isType<NeedSelfRekeyError>(err) || base::isType<NeedOtherRekeyError>(err) ||
         base::isType<base::DeadlineExceededError>(err);
}

}  // namespace

// Only passes an event on: the function returns nothing, so the caller learns neither whether a
// rekey ran nor how it ended.
void folderBranchOps::RequestRekey(const base::Context&, const tlf::ID& id) {
  // The ID is paired with the default branch name, so the comparison fails for another folder and
  // also for an engine that serves another branch of the same folder. Either mismatch ends the
  // process.
  const FolderBranch fb{id, BranchName()};
  if (fb != folderBranch_) base::Fatal(base::Error(WrongOpsError(fb, folderBranch_)).Message());
  rekeyFSM_->Event(NewRekeyRequestEvent());
}

// Runs rekeyLocked under the metadata write loop and returns its result together with the loop's
// error, so a caller can see DidRekey or NeedsPaperKey even when the write failed.
base::Result<RekeyResult> folderBranchOps::rekeyUnlessCanceled(const base::Context& ctx, bool promptPaper) {
  // The write may outlive a cancelled caller: it keeps its result here.
  struct outcome {
    // Guards both fields below, since a write that goes on after cancellation can store its result
    // while this function is reading.
    std::mutex mu;
    bool done = false;
    RekeyResult res;
  };
  // Shared ownership, with the lambda capturing the pointer and the context by value, keeps the
  // write from touching this stack frame after the function has returned.
  auto kept = std::make_shared<outcome>();
  base::Error err = doMDWriteWithRetryUnlessCanceled(ctx, [this, ctx, promptPaper, kept](lockState* l) {
    base::Result<RekeyResult> got = rekeyLocked(ctx, l, promptPaper);
    std::lock_guard lock(kept->mu);
    kept->done = true;
    // Each attempt overwrites the one before, so after a retry the last result counts. An attempt
    // that carries no value stores an empty result.
    kept->res = got.value_or(RekeyResult{});
    return got.error();
  });
  std::lock_guard lock(kept->mu);
  // When the loop gives up before an attempt has finished, nothing is stored yet and the caller
  // gets an empty result next to the error.
  const RekeyResult res = kept->done ? kept->res : RekeyResult{};
  if (err) return base::Result<RekeyResult>(res, err);
  return res;
}

// Must run with mdWriterLock_ held and on the master branch. The returned value stays meaningful
// beside an error: a write that fails after the keys changed still reports DidRekey as true.
base::Result<RekeyResult> folderBranchOps::rekeyLocked(const base::Context& ctx, lockState* lState,
                                                       bool promptPaper) {
  log_->CDebugf(ctx, "rekeyLocked");
  RekeyResult res;
  // The steps sit in a lambda so that an early return from any of them still reaches the closing
  // log line and gets paired with what res holds by then.
  base::Error err = [&]() -> base::Error {
    mdWriterLock_.AssertLocked(lState);
    if (!isMasterBranchLocked(lState)) return base::Wrap(base::NewError("can't rekey while staged"));

    if (getHead(lState).first != nullptr) {
      base::Error applyErr = getAndApplyMDUpdates(
          ctx, lState, [this](const base::Context& c, lockState* l, const std::vector<ImmutableRootMetadataPtr>& r) {
            return applyMDUpdatesLocked(c, l, r);
          });
      // A mismatch whose two revisions are equal is tolerated and the rekey goes on: rev 10 with
      // curr 10 passes, while rev 12 with curr 10 is returned as an error.
      const auto* mismatch = base::errorAs<MDRevisionMismatch>(applyErr);
      if (applyErr && !(mismatch && mismatch->rev == mismatch->curr)) return applyErr;
    }

    TARN_ASSIGN_OR_RETURN(rekeyWriteMD rekeyMD, getMDForRekeyWriteLocked(ctx, lState));
    std::shared_ptr<RootMetadata> md = rekeyMD.md;
    // Read before the key manager is handed the revision, because a rekey may raise the generation
    // and the notification below depends on the old one.
    const KeyGen oldKeyGen = md->LatestKeyGeneration();

    // The key manager can return an outcome and an error together, so both are kept; a missing
    // outcome counts as nothing changed.
    base::Result<RekeyOutcome> rekeyed = config_.KeyManager()->Rekey(ctx, *md, promptPaper);
    const RekeyOutcome outcome = rekeyed.value_or(RekeyOutcome{});
    res.DidRekey = outcome.mdChanged;
    const base::Error& rekeyErr = rekeyed.error();
    bool stillNeedsRekey = false;
    if (!rekeyErr) {
      if (!outcome.mdChanged) {
        log_->CDebugf(ctx, "No rekey necessary");
        res = RekeyResult{};
        return {};
      }
      md->clearRekeyBit();
      TARN_ASSIGN_OR_RETURN(SessionInfo session, config_.VEVUV()->GetCurrentSession(ctx));
      // A reader leaves the writer part as the successor made it.
      if (md->GetTlfHandle().IsWriter(session.UID.AsUserOrTeam())) md->clearLastRevision();
    } else if (base::isType<RekeyIncompleteError>(rekeyErr)) {
      // Both conditions are needed to stop here. If some keys changed, they have to be written; if
      // the flag was not set before, a revision has to go out to carry it.
      if (!outcome.mdChanged && rekeyMD.wasRekeySet) {
        log_->CDebugf(ctx, "No further rekey possible by this user.");
        res = RekeyResult{};
        return {};
      }
      log_->CDebugf(ctx, "Rekeyed reader devices, but still need writer rekey");
    } else if (needsRekeyBySomeoneElse(rekeyErr)) {
      if (base::isType<base::DeadlineExceededError>(rekeyErr)) log_->CDebugf(ctx, "Paper key prompt timed out");
      stillNeedsRekey = true;
    } else {
      res = RekeyResult{};
      return rekeyErr;
    }

    if (stillNeedsRekey) {
      log_->CDebugf(ctx, "Device doesn't have access to rekey");
      res.NeedsPaperKey = true;
      // wasRekeySet tells of the state before this rekey, whereas the key manager may have set the
      // flag on md itself in the meantime. No revision is written here, but NeedsPaperKey still
      // reaches the caller.
      if (rekeyMD.wasRekeySet) {
        log_->CDebugf(ctx, "Rekey bit already set");
        return {};
      }
    }

    // Added after clearLastRevision, which would otherwise drop this operation along with the
    // successor's other changes.
    md->AddOp(std::make_shared<rekeyOp>());
    TARN_RETURN_IF_ERROR(finalizeMDRekeyWriteLocked(ctx, lState, md, rekeyMD.lastWriterVerifyingKey));
    // The key is cached only once the revision is written, so a failed write leaves no key in the
    // cache for a generation that was not stored.
    if (outcome.cryptKey) {
      TARN_RETURN_IF_ERROR(
          config_.KeyCache()->PutTLFCryptKey(md->TlfID(), md->LatestKeyGeneration(), *outcome.cryptKey));
    }
    // Generation 1 or higher means the folder had keys before. A folder getting its first keys,
    // coming from a lower generation, is rekeyed without a notification.
    if (oldKeyGen >= 1) {
      config_.Reporter()->Notify(ctx, rekeyNotification(md->GetTlfHandle(), true));
    }
    return {};
  }();
  deferLog_->CDebugf(ctx, "rekeyLocked done: %+v %+v", base::Format("{DidRekey:%t NeedsPaperKey:%t}", res.DidRekey,
                                                                    res.NeedsPaperKey),
                     err);
  if (err) return base::Result<RekeyResult>(res, err);
  return res;
}

}  // namespace libtarn
