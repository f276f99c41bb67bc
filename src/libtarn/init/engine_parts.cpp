/*
 * Supplies the parts a folder-branch engine is assembled from. The parts are handed over as
 * factories, not objects, so none is built until an engine's own code calls them with that engine.
 * The edit history reaches the engine through an adapter that answers its queries from the
 * engine's block state, node cache and registry. The engine maker packs all this into one function
 * that makes a new engine per call. The adapter and the rekey callback refer back to the engine,
 * so neither may be used after it is gone.
 */
#include "libtarn/init/engine_parts.h"

#include <memory>

#include "libtarn/cr/resolver/fbo_cr_engine.h"
#include "libtarn/edithistory/tlf_edit_history_standard.h"
#include "libtarn/fbm/folder_block_manager_standard.h"
#include "libtarn/folder/fbo_chains_blocks.h"
#include "libtarn/md/md_range.h"
#include "libtarn/rekey/rekey_fsm_standard.h"

namespace libtarn {
namespace {

// The edit history's view of its engine: the engine's block state and node
// cache, and the folder's revisions through the registry.
class engineEditHistoryView final : public editHistoryEngine {
 public:
  explicit engineEditHistoryView(folderBranchOps& fbo)
      : fbo_(fbo), blocks_(fbo) {}

  chainsBlockState& chainsBlocks() override { return blocks_; }
  std::shared_ptr<NodeCache> nodeCache() override { return fbo_.nodeCache(); }
  base::Result<std::vector<ImmutableRootMetadataPtr>> getMergedRange(const base::Context& ctx,
                                                                     tarnmd::Revision start,
                                                                     tarnmd::Revision end) override {
    // Merged revisions are on no branch, hence the null branch ID beside MergeStatus::Merged. The
    // cache and the metadata operations are taken from the registry anew on each call.
    return getMDRange(ctx, fbo_.config().MDCache().get(), fbo_.config().MDOps().get(), fbo_.folderBranch().Tlf,
                      NullBranchID, start, end, MergeStatus::Merged);
  }
  base::Result<std::vector<ImmutableRootMetadataPtr>> getUnmergedRange(const base::Context& ctx,
                                                                       const BranchID& bid,
                                                                       tarnmd::Revision end) override {
    TARN_ASSIGN_OR_RETURN(UnmergedUpdates updates,
                          getUnmergedMDUpdates(ctx, fbo_.config(), fbo_.folderBranch().Tlf, bid, end));
    // Only the revisions are passed on. The explicit move is needed because a member of a local is
    // not moved on return by itself.
    return std::move(updates.mds);
  }
  const base::ContextKey<std::string>& operationTagKey() const override { return CtxFBOTagKey; }

 private:
  // Not owned: the edit history shares this view, but the view does not keep the engine alive.
  folderBranchOps& fbo_;
  fboChainsBlocks blocks_;
};

}  // namespace

fboComponents standardEngineParts() {
  fboComponents parts;
  parts.newConflictResolver = [](Config& config, folderBranchOps& fbo) {
    return NewEngineConflictResolver(config, fbo);
  };
  parts.newBlockManager = [](Config& config, const FolderBranch& fb, folderBranchOps& fbo) {
    return newFolderBlockManager(config, fb, fbo);
  };
  parts.newEditHistory = [](Config& config, folderBranchOps& fbo, std::shared_ptr<logger::Logger> log) {
    return NewTlfEditHistory(config, std::make_shared<engineEditHistoryView>(fbo), std::move(log));
  };
  parts.newRekeyFSM = [](folderBranchOps& fbo) {
    return NewRekeyFSM(rekeyFSMEngine{fbo.folderBranch().Tlf, &fbo.config(),
                                      [&fbo](const base::Context& ctx, bool promptPaper) {
                                        return fbo.rekeyUnlessCanceled(ctx, promptPaper);
                                      }});
  };
  return parts;
}

folderBranchOpsMaker standardEngineMaker() {
  return [](const base::Context& ctx, Config& config, const FolderBranch& fb) {
    // The set of factories is made afresh for each engine, so engines share no part through it.
    return std::make_shared<folderBranchOps>(ctx, config, fb, standardEngineParts());
  };
}

}  // namespace libtarn
