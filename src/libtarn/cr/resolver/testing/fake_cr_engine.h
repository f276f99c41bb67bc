// An engine for resolver tests: a fixed folder-branch.
#pragma once

#include "libtarn/cr/resolver/cr_engine.h"

namespace libtarn::testing {

class FakeCREngine : public crEngine {
 public:
  FolderBranch fb;
  const FolderBranch& folderBranch() const override { return fb; }
};

}  // namespace libtarn::testing
