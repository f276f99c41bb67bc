// FolderBranch: one folder and one branch of it, the identity of a folder
// engine and the key of the table of engines. Never written.
#pragma once

#include <cstddef>
#include <functional>  // IWYU pragma: keep
#include <string>

#include "tlf/id.h"

namespace libtarn {

// A branch of a folder as its engine knows it; empty is the master branch.
using BranchName = std::string;

struct FolderBranch {
  tlf::ID Tlf;
  BranchName Branch;

  // The folder ID's text, then "(branch=%s)" when the branch has a name.
  std::string String() const;

  friend bool operator==(const FolderBranch&, const FolderBranch&) = default;
};

}  // namespace libtarn

template <>
struct std::hash<libtarn::FolderBranch> {
  size_t operator()(const libtarn::FolderBranch& fb) const;
};
