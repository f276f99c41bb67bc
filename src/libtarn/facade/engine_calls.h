// The engine calls the facade makes that the engine may not serve yet: one
// seam, so the facade's paths run on engines of any stage and tests can
// watch them. Each standard call is the engine's own once it has it, and
// until then answers "<call> is not built yet".
#pragma once

#include <functional>

#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "base/result.h"
#include "libtarn/data/branch_id.h"
#include "libtarn/facade/tarn_ops.h"
#include "tarnmd/revision.h"

namespace libtarn {

class folderBranchOps;

struct engineCalls {
  // Writes revision 1 of a folder the server has bound but holds no metadata for.
  std::function<base::Error(const base::Context&, folderBranchOps&, const tlf::ID&, const TlfHandlePtr&)>
      setInitialHeadToNew;
  // An engine that already has a head keeps it.
  std::function<base::Error(const base::Context&, folderBranchOps&, const ImmutableRootMetadataPtr&)>
      setInitialHeadFromServer;
  std::function<base::Result<NodeAndEntry>(const base::Context&, folderBranchOps&)> getRootNode;
  // Asks the rekey state machine for a rekey that may prompt for a paper key.
  std::function<void(const base::Context&, folderBranchOps&)> requestPaperPromptRekey;
  // The journal's news of a folder on the master branch.
  std::function<void(folderBranchOps&, const BranchID&)> onTLFBranchChange;
  std::function<void(folderBranchOps&, const BranchID&, tarnmd::Revision)> onMDFlush;
  // Writes every dirty file and directory of the folder-branch.
  std::function<base::Error(const base::Context&, folderBranchOps&)> syncAll;

  // The front end's control-file hooks.
  // Hands `resume` to the update loop, which then applies no server update until it is set.
  std::function<base::Error(folderBranchOps&, base::Event resume)> pauseUpdates;
  std::function<base::Error(folderBranchOps&)> pauseCR;
  // Restarts the resolver, and asks it to resolve when the engine is off the master branch.
  std::function<base::Error(const base::Context&, folderBranchOps&)> restartCR;
  std::function<base::Error(folderBranchOps&)> forceQuotaReclamation;
};

engineCalls standardEngineCalls();

base::Error notBuiltError(const char* call);

}  // namespace libtarn
