// What start-up gives every folder-branch engine it makes.
#pragma once

#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/folder/folder_branch_ops.h"

namespace libtarn {

// The engine's parts whose subsystems are not built yet (conflict
// resolution, block archiving and deletion, the edit history) are inert:
// they do nothing and report nothing, so a folder opens and stays on its
// merged branch. The rekey state machine is the standard one.
fboComponents standardEngineParts();

// Makes engines with standardEngineParts.
folderBranchOpsMaker standardEngineMaker();

}  // namespace libtarn
