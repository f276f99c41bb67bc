/*
 * Derives, checks and prints paths held as a chain of nodes. A derived path is built from the
 * folder and branch plus a copied run of nodes, so the source path is left as it was. String
 * escapes each name before joining them with slashes, and CanonicalPathString hands on that
 * escaped text.
 */
#include "libtarn/data/path.h"

#include "base/fatal.h"
#include "base/format.h"
#include "libtarn/data/canonical_path.h"

namespace libtarn {
namespace {

// The reference points into p, so it lasts only as long as p and its nodes stay unchanged;
// tailName and tailPointer pass it on.
const pathNode& Tail(const path& p) {
  if (p.nodes.empty()) base::Fatal("the tail of a path without nodes");
  return p.nodes.back();
}

}  // namespace

std::string EscapePathName(std::string_view name) {
  // Only a whole name of one or two dots is special; "..." falls through to the loop and comes out
  // unchanged.
  if (name == ".") return "%2E";
  if (name == "..") return "%2E%2E";
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    switch (c) {
      case '/': out += "%2F"; break;
      case '\\': out += "%5C"; break;
      case '\0': out += "%00"; break;
      default: out += c;
    }
  }
  return out;
}

std::string pathNode::DebugString() const { return base::Format("%s(ptr=%s)", Name, BlockPointer::String()); }

const std::string& path::tailName() const { return Tail(*this).Name; }
const BlockPointer& path::tailPointer() const { return Tail(*this); }
BlockRef path::tailRef() const { return Tail(*this).Ref(); }

path path::parentPath() const {
  path parent{static_cast<const FolderBranch&>(*this), {}};
  // end() - 1 needs at least one node, hence the guard.
  if (!nodes.empty()) parent.nodes.assign(nodes.begin(), nodes.end() - 1);
  return parent;
}

bool path::isValid() const {
  // Without this test the loop would pass an empty path.
  if (nodes.empty()) return false;
  for (const pathNode& n : nodes) {
    if (!n.isValid()) return false;
  }
  return true;
}

bool path::isValidForNotification() const {
  if (!isValid()) return false;
  const std::string& first = nodes.front().Name;
  // The empty test comes first because front() on an empty string is undefined.
  return !first.empty() && first.front() != '<';
}

// Checked in place: a lookup or removal asks on every call, and a copy of
// the parent path is a copy of every name above it.
bool path::hasValidParent() const {
  if (nodes.size() < 2) return false;
  // Stops before the last node, so a bad tail pointer does not count against the parent.
  for (auto it = nodes.begin(); it + 1 != nodes.end(); ++it) {
    if (!it->isValid()) return false;
  }
  return true;
}

path path::ChildPath(std::string name, const BlockPointer& ptr) const {
  path child{static_cast<const FolderBranch&>(*this), {}};
  child.nodes.reserve(nodes.size() + 1);
  child.nodes.insert(child.nodes.end(), nodes.begin(), nodes.end());
  child.nodes.push_back(pathNode{ptr, std::move(name)});
  return child;
}

std::string path::String() const {
  std::string out;
  for (const pathNode& n : nodes) {
    // Compares addresses, not names, so "a/a" still gets its slash; n has to stay a reference.
    if (&n != &nodes.front()) out += '/';
    out += EscapePathName(n.Name);
  }
  return out;
}

std::string path::DebugString() const {
  std::string names;
  for (const pathNode& n : nodes) {
    if (&n != &nodes.front()) names += '/';
    names += n.DebugString();
  }
  return base::Format("%s:%s", FolderBranch::String(), names);
}

std::string path::CanonicalPathString() const { return buildCanonicalPathForTlf(Tlf, {String()}); }

}  // namespace libtarn
