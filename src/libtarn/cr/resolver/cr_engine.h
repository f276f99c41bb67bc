// What the conflict resolver asks of the folder-branch engine that owns it.
// The engine implements it; the resolver holds it by reference and never
// outlives it.
#pragma once

#include "libtarn/data/folder_branch.h"

namespace libtarn {

class crEngine {
 public:
  virtual ~crEngine() = default;
  virtual const FolderBranch& folderBranch() const = 0;
};

}  // namespace libtarn
