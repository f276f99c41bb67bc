// How the merged-state checker reaches a folder's engine: through the
// registry's standard facade.
#pragma once

#include "libtarn/folder/state_checker.h"

namespace libtarn {

// The engine of the folder-branch from the registry's facade, made when
// missing, favorites unchanged; "Unexpected TARNOps type" unless the facade
// is the standard one.
stateCheckerOpsGetter standardFacadeOps();

}  // namespace libtarn
