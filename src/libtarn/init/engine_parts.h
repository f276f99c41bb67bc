// What start-up gives every folder-branch engine it makes.
#pragma once

#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/folder/folder_branch_ops.h"

namespace libtarn {

// Every engine part is the standard one: conflict resolution, the block
// manager, the edit history and the rekey state machine.
fboComponents standardEngineParts();

// Makes engines with standardEngineParts.
folderBranchOpsMaker standardEngineMaker();

}  // namespace libtarn
