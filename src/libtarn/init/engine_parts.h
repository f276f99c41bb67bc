// What start-up gives every folder-branch engine it makes.
#pragma once

#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/folder/folder_branch_ops.h"

namespace libtarn {

// The engine's parts whose subsystems are not built yet (the edit history)
// are inert: they do nothing and report nothing. Conflict resolution, the
// block manager and the rekey state machine are the standard ones.
fboComponents standardEngineParts();

// Makes engines with standardEngineParts.
folderBranchOpsMaker standardEngineMaker();

}  // namespace libtarn
