// The folder's histories for the front end, and the forgetting of private
// metadata when the user logs out.
#include <map>
#include <string>
#include <vector>

#include "libtarn/config/config.h"
#include "libtarn/edithistory/tlf_edit_history.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_range.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

OpSummary summarize(const op& o) {
  OpSummary s;
  s.Op = o.String();
  for (const BlockPointer& ptr : o.Refs()) s.Refs.push_back(ptr.String());
  for (const BlockPointer& ptr : o.Unrefs()) s.Unrefs.push_back(ptr.String());
  for (const blockUpdate& u : o.allUpdates()) s.Updates[u.Unref.String()] = u.Ref.String();
  return s;
}

}  // namespace

base::Result<TLFUpdateHistory> folderBranchOps::GetUpdateHistory(const base::Context& ctx, const FolderBranch& fb) {
  log_->CDebugf(ctx, "GetUpdateHistory");
  TLFUpdateHistory history;
  base::Error err = [&]() -> base::Error {
    if (fb != folderBranch_) return WrongOpsError(fb, folderBranch_);
    TARN_ASSIGN_OR_RETURN(std::vector<ImmutableRootMetadataPtr> rmds,
                          getMergedMDUpdates(ctx, config_, folderBranch_.Tlf, tarnmd::Revision(1)));
    if (!rmds.empty()) {
      history.ID = rmds.back()->md().TlfID().String();
      history.Name = rmds.back()->GetTlfHandle().GetCanonicalPath();
    }
    // One lookup per writer, however many revisions each wrote.
    std::map<oxbeam1::UID, std::string> writerNames;
    for (const ImmutableRootMetadataPtr& rmd : rmds) {
      const oxbeam1::UID writer = rmd->md().LastModifyingWriter();
      auto name = writerNames.find(writer);
      if (name == writerNames.end()) {
        TARN_ASSIGN_OR_RETURN(libob::NormalizedUsername found,
                              config_.VEVUV()->GetNormalizedUsername(ctx, writer.AsUserOrTeam()));
        name = writerNames.emplace(writer, found.String()).first;
      }
      UpdateSummary u;
      u.Revision = tarnmd::Number(rmd->md().Revision());
      u.Date = rmd->LocalTimestamp();
      u.Writer = name->second;
      u.LiveBytes = rmd->md().DiskUsage();
      for (const OpPtr& o : rmd->md().Data().Changes.Ops) u.Ops.push_back(summarize(*o));
      history.Updates.push_back(std::move(u));
    }
    return {};
  }();
  deferLog_->CDebugf(ctx, "GetUpdateHistory done: %+v", err);
  if (err) return err;
  return history;
}

base::Result<TlfWriterEdits> folderBranchOps::GetEditHistory(const base::Context& ctx, const FolderBranch& fb) {
  log_->CDebugf(ctx, "GetEditHistory");
  base::Result<TlfWriterEdits> edits = [&]() -> base::Result<TlfWriterEdits> {
    if (fb != folderBranch_) return WrongOpsError(fb, folderBranch_);
    lockState lState = makeFboLockState();
    TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr head, getMDForReadNeedIdentify(ctx, &lState));
    headLock_.RLock(&lState);
    std::shared_ptr<TlfEditHistory> editHistory = editHistory_;
    headLock_.RUnlock(&lState);
    return editHistory->GetComplete(ctx, head);
  }();
  deferLog_->CDebugf(ctx, "GetEditHistory done: %+v", edits.error());
  return edits;
}

void folderBranchOps::ClearPrivateFolderMD(const base::Context& ctx) {
  if (folderBranch_.Tlf.Type() == tlf::Type::Public) return;
  lockState lState = makeFboLockState();
  headLock_.RLock(&lState);
  const bool hasHead = head_ != nullptr;
  const std::optional<base::Event> updateDone = updateDoneChan_;
  headLock_.RUnlock(&lState);
  if (!hasHead) return;
  // Unsynced writes build on the head. Cleared, the login could bring back
  // only the server's newest revision, and the writes would have no tree
  // to be synced onto: the folder keeps its head until they are synced.
  if (blocks_->GetState(&lState) != cleanState) {
    log_->CDebugf(ctx, "Keeping the head of a folder with unsynced writes");
    return;
  }
  log_->CDebugf(ctx, "Clearing folder MD");

  // The update task may need the engine's locks to finish the update it is
  // processing, so it is stopped before they are taken.
  bool cancelled = false;
  {
    std::lock_guard lock(cancelUpdatesLock_);
    if (cancelUpdates_) {
      cancelUpdates_();
      cancelled = true;
    }
  }
  if (cancelled && updateDone) {
    if (base::WaitAny({*updateDone, ctx.Done()}) != 0) {
      log_->CDebugf(ctx, "Context canceled before updater was canceled");
      return;
    }
    config_.MDServer()->CancelRegistration(ctx, folderBranch_.Tlf);
  }

  mdWriterLock_.Lock(&lState);
  headLock_.Lock(&lState);
  // A write that landed meanwhile keeps the head too.
  if (head_ != nullptr && blocks_->GetState(&lState) != cleanState) {
    log_->CDebugf(ctx, "Keeping the head of a folder with unsynced writes");
  } else if (head_ != nullptr) {
    head_ = nullptr;
    headStatus_ = headTrustStatus::headUntrusted;
    latestMergedRevision_ = tarnmd::Revision{};
    hasBeenCleared_ = true;
  }
  headLock_.Unlock(&lState);
  mdWriterLock_.Unlock(&lState);
}

}  // namespace libtarn
