// The hooks behind the front end's control files; each acts on the engine of
// one folder-branch of the registry's standard facade, and refuses any
// other facade with "Unexpected TARNOps type".
#pragma once

#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "base/result.h"
#include "libtarn/data/folder_branch.h"

namespace libtarn {

class Config;

// The engine applies no server update until the returned event is set.
base::Result<std::shared_ptr<base::Event>> DisableUpdatesForTesting(Config& config, const FolderBranch& fb);
base::Error DisableCRForTesting(Config& config, const FolderBranch& fb);
base::Error RestartCRForTesting(const base::Context& ctx, Config& config, const FolderBranch& fb);
base::Error ForceQuotaReclamationForTesting(Config& config, const FolderBranch& fb);

}  // namespace libtarn
