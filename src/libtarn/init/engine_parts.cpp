#include "libtarn/init/engine_parts.h"

#include <memory>

#include "libtarn/cr/resolver/fbo_cr_engine.h"
#include "libtarn/edithistory/tlf_edit_history.h"
#include "libtarn/fbm/folder_block_manager_standard.h"
#include "libtarn/rekey/rekey_fsm_standard.h"

namespace libtarn {
namespace {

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
  parts.newConflictResolver = [](Config& config, folderBranchOps& fbo) {
    return NewEngineConflictResolver(config, fbo);
  };
  parts.newBlockManager = [](Config& config, const FolderBranch& fb, folderBranchOps& fbo) {
    return newFolderBlockManager(config, fb, fbo);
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
