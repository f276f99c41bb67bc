/*
 * Prints and hashes a folder ID together with its branch name; both parts enter the hash, so
 * branches of one folder can hash apart.
 */
#include "libtarn/data/folder_branch.h"

#include "libtarn/data/hashing.h"

namespace libtarn {

std::string FolderBranch::String() const {
  std::string s = Tlf.String();
  // An empty branch name leaves the plain folder ID without a suffix.
  if (!Branch.empty()) s += "(branch=" + Branch + ")";
  return s;
}

}  // namespace libtarn

size_t std::hash<libtarn::FolderBranch>::operator()(const libtarn::FolderBranch& fb) const {
  return libtarn::HashCombine(libtarn::HashBytes(fb.Tlf.bytes()), std::hash<std::string>{}(fb.Branch));
}
