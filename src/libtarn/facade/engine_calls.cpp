/*
 * Fills the table of engine calls with functions that forward to the folder engine they are
 * handed. They capture nothing, so one table serves any number of folders. Where an engine
 * method's shape differs from the table's, the function adapts arguments or result.
 */
#include "libtarn/facade/engine_calls.h"

#include "base/format.h"
#include "libtarn/blocks/folder_block_manager.h"
#include "libtarn/blocks/quota_reclaimer.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/rekey/rekey_events.h"

namespace libtarn {

base::Error notBuiltError(const char* call) { return base::NewError(base::Format("%s is not built yet", call)); }

engineCalls standardEngineCalls() {
  engineCalls calls;
  calls.setInitialHeadToNew = [](const base::Context& ctx, folderBranchOps& fbo, const tlf::ID& id,
                                 const TlfHandlePtr& h) { return fbo.SetInitialHeadToNew(ctx, id, h); };
  calls.setInitialHeadFromServer = [](const base::Context& ctx, folderBranchOps& fbo,
                                      const ImmutableRootMetadataPtr& md) {
    return fbo.SetInitialHeadFromServer(ctx, md);
  };
  // Repacks the engine's own root struct as the facade's NodeAndEntry; a failed lookup returns its
  // error before that.
  calls.getRootNode = [](const base::Context& ctx, folderBranchOps& fbo) -> base::Result<NodeAndEntry> {
    TARN_ASSIGN_OR_RETURN(folderBranchOps::rootNode root, fbo.getRootNode(ctx));
    return NodeAndEntry{std::move(root.node), root.entry};
  };
  // Only hands over the event, so the caller learns nothing of the rekey's outcome.
  calls.requestPaperPromptRekey = [](const base::Context&, folderBranchOps& fbo) {
    fbo.rekeyFSM()->Event(NewRekeyRequestWithPaperPromptEvent());
  };
  calls.onTLFBranchChange = [](folderBranchOps& fbo, const BranchID& bid) { fbo.onTLFBranchChange(bid); };
  calls.onMDFlush = [](folderBranchOps& fbo, const BranchID& bid, tarnmd::Revision rev) { fbo.onMDFlush(bid, rev); };
  // The engine is given its own folder-branch, so the two cannot disagree.
  calls.syncAll = [](const base::Context& ctx, folderBranchOps& fbo) { return fbo.SyncAll(ctx, fbo.folderBranch()); };
  calls.pauseUpdates = [](folderBranchOps& fbo, base::Event resume) { return fbo.pauseUpdatesForTesting(resume); };
  // Answers with an empty error, meaning success, once the pause call returns.
  calls.pauseCR = [](folderBranchOps& fbo) {
    fbo.pauseCRForTesting();
    return base::Error();
  };
  calls.restartCR = [](const base::Context& ctx, folderBranchOps& fbo) { return fbo.restartCRForTesting(ctx); };
  calls.forceQuotaReclamation = [](folderBranchOps& fbo) -> base::Error {
    // Null for any other block manager, which is reported as an error rather than passed over
    // silently.
    auto* reclaimer = dynamic_cast<quotaReclaimer*>(&fbo.blockManager());
    if (reclaimer == nullptr) return base::NewError("The folder's block manager does not reclaim quota");
    reclaimer->forceQuotaReclamation();
    return {};
  };
  return calls;
}

}  // namespace libtarn
