// Hooks of the drive's control files into a folder's engine. Each refuses a
// registry whose facade is not the standard one ("Unexpected TARNOps type").
#pragma once

#include "base/context.h"
#include "base/event.h"
#include "base/result.h"
#include "libtarn/data/folder_branch.h"
#include "libtarn/rekey/rekey_fsm.h"

namespace libtarn {

class Config;
class TARNOps;

// The signal the engine's paused update loop waits on; set it to resume.
base::Result<base::Event> DisableUpdatesForTesting(Config& config, const FolderBranch& fb);
base::Error DisableCRForTesting(Config& config, const FolderBranch& fb);
// Restarts the resolver with `ctx`, resolving at once off the master branch.
base::Error RestartCRForTesting(const base::Context& ctx, Config& config, const FolderBranch& fb);
base::Error ForceQuotaReclamationForTesting(Config& config, const FolderBranch& fb);

// Asks the folder's rekey machine for a rekey and waits for the next one to
// finish.
base::Result<RekeyResult> RequestRekeyAndWaitForOneFinishEvent(const base::Context& ctx, TARNOps& ops,
                                                                const tlf::ID& id);

}  // namespace libtarn
