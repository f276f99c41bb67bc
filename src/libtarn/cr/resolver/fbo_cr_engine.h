// The conflict resolver of a folder-branch engine: the standard resolver
// over the engine itself.
#pragma once

#include <memory>

#include "libtarn/cr/conflict_resolver.h"

namespace libtarn {

class Config;
class folderBranchOps;

// Resolves for real; Shutdown cancels the run in progress and waits for it.
std::shared_ptr<ConflictResolver> NewEngineConflictResolver(Config& config, folderBranchOps& fbo);

}  // namespace libtarn
