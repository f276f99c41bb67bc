#include "libtarn/init/engine_parts.h"

#include <memory>

#include "libtarn/blocks/folder_block_manager.h"
#include "libtarn/cr/conflict_resolver.h"
#include "libtarn/edithistory/tlf_edit_history.h"
#include "libtarn/rekey/rekey_fsm_standard.h"

namespace libtarn {
namespace {

class inertConflictResolver final : public ConflictResolver {
 public:
  void Resolve(const base::Context&, tarnmd::Revision, tarnmd::Revision) override {}
  base::Error Wait(const base::Context&) override { return {}; }
  void ForceCancel() override {}
  void BeginNewBranch() override {}
  void Shutdown() override {}
};

// Unreferenced blocks stay on the block server until archiving is built.
class inertBlockManager final : public folderBlockManager {
 public:
  void archiveUnrefBlocks(std::shared_ptr<const ReadOnlyRootMetadata>) override {}
  base::Error isArchivableMDOrError(const ReadOnlyRootMetadata&) override { return {}; }
  void cleanUpBlockState(std::shared_ptr<const ReadOnlyRootMetadata>, const blockPutState&,
                         blockDeleteType) override {}
  base::Error waitForArchives(const base::Context&) override { return {}; }
  base::Error waitForDeletingBlocks(const base::Context&) override { return {}; }
  base::Error waitForQuotaReclamations(const base::Context&) override { return {}; }
  LastQRData getLastQRData() override { return {}; }
  void clearLastQRData() override {}
  void shutdown() override {}
};

class inertEditHistory final : public TlfEditHistory {
 public:
  base::Error UpdateHistory(const base::Context&, std::vector<ImmutableRootMetadataPtr>) override { return {}; }
  base::Result<TlfWriterEdits> GetComplete(const base::Context&, ImmutableRootMetadataPtr) override {
    return TlfWriterEdits{};
  }
  base::Error Wait(const base::Context&) override { return {}; }
  void Shutdown() override {}
};

}  // namespace

fboComponents standardEngineParts() {
  fboComponents parts;
  parts.newConflictResolver = [](Config&, folderBranchOps&) { return std::make_shared<inertConflictResolver>(); };
  parts.newBlockManager = [](Config&, const FolderBranch&, folderBranchOps&) {
    return std::make_shared<inertBlockManager>();
  };
  parts.newEditHistory = [](Config&, folderBranchOps&, std::shared_ptr<logger::Logger>) {
    return std::make_shared<inertEditHistory>();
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
    return std::make_shared<folderBranchOps>(ctx, config, fb, standardEngineParts());
  };
}

}  // namespace libtarn
