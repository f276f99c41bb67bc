// A node that names only its folder-branch, for the facade's tests.
#pragma once

#include <string>
#include <utility>

#include "libtarn/node/node.h"

namespace libtarn::testing {

class FolderNode : public Node {
 public:
  explicit FolderNode(FolderBranch fb) : fb_(std::move(fb)) {}
  std::string GetBasename() const override { return "n"; }
  FolderBranch GetFolderBranch() const override { return fb_; }
  NodeIDPtr GetID() const override { return nullptr; }

 private:
  FolderBranch fb_;
};

}  // namespace libtarn::testing
