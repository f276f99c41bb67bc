/*
 * Implements what open directories and files have in common. An open may leave its lookup result
 * here, and later stats take it from here for as long as the folder's change count stands still;
 * renames replace the name and parent, and the last release makes the folder forget the node. The
 * lock covers only the stored values and is not held while the engine is asked.
 */
#include "libdokan/fso.h"

#include <utility>
#include <vector>

#include "dokan/nt_status.h"
#include "libdokan/convert.h"
#include "libdokan/folder.h"
#include "libdokan/fs.h"

namespace libdokan {

// The count starts at zero and is raised here for the caller, who owes one release.
FSO::FSO(std::shared_ptr<Folder> folder, libtarn::NodePtr node, std::string name, libtarn::NodePtr parent)
    : folder_(std::move(folder)), node_(std::move(node)), name_(std::move(name)), parent_(std::move(parent)) {
  refs.Increase();
}

std::string FSO::name() const {
  std::lock_guard lock(mu_);
  return name_;
}

libtarn::NodePtr FSO::parent() const {
  std::lock_guard lock(mu_);
  return parent_;
}

// Climbs from the node to the folder's root, then joins the names in reverse: for a/b/c it
// collects c, b, a and appends /a/b/c to the folder's canonical path. The root itself adds
// nothing.
uint64_t FSO::fileIndex() const {
  // Every file-information call of every request asks: the names and the
  // path go into room each serving thread keeps.
  thread_local std::vector<std::string> names;  // from the node up to below the folder's root
  thread_local std::string path;
  names.clear();
  std::shared_ptr<FSO> held;  // keeps `at` while it is read
  const FSO* at = this;
  while (at->parent() != nullptr) {
    std::string name = at->node_->GetBasename();
    if (name.empty()) return 0;
    names.push_back(std::move(name));
    // The parent is looked up before the assignment drops the previous object, which `at` may
    // still point into.
    held = folder_->lookupID(at->node_->GetID()->ParentID());
    if (held == nullptr) return 0;
    at = held.get();
  }
  folder_->copyCanonicalPath(path);
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    path += '/';
    path += *it;
  }
  return fileIndexOf(path);
}

void FSO::keepLookedUp(uint64_t changes, libtarn::EntryInfo entry) {
  std::lock_guard lock(mu_);
  lookedUp_ = lookedUp{changes, std::move(entry)};
}

base::Result<libtarn::EntryInfo> FSO::statEntry(const base::Context& ctx) {
  // Before the engine is asked: a change that ends meanwhile leaves its
  // answer unkept.
  const uint64_t changes = folder_->changes();
  {
    std::lock_guard lock(mu_);
    if (lookedUp_ && lookedUp_->changes == changes) return lookedUp_->entry;
  }
  base::Result<libtarn::EntryInfo> entry = folder_->ops().Stat(ctx, node_);
  // Kept under the count read at the start: if that was 7 and a change makes it 8 during the
  // query, the next call sees 8 and asks again. Failures are not kept.
  if (entry.ok()) keepLookedUp(changes, *entry);
  return entry;
}

void FSO::moved(std::string name, libtarn::NodePtr parent) {
  std::lock_guard lock(mu_);
  name_ = std::move(name);
  parent_ = std::move(parent);
}

base::Error FSO::SetFileTime(const base::Context& ctx, const dokan::FileInfo&, base::Time creation,
                             base::Time last_access, base::Time last_write) {
  folder_->fs().logEnter(ctx, "FSO SetFileTime");
  folder_->log().CDebugf(ctx, "FSO SetFileTime %v %v %v", creation, last_access, last_write);
  // A zero last-write time means none was given, so a request with only the other times is
  // refused.
  base::Error err = last_write.IsZero() ? base::Error(dokan::NtStatus(dokan::STATUS_NOT_SUPPORTED))
                                        : folder_->ops().SetMtime(ctx, node_, last_write);
  folder_->reportErr(ctx, libtarn::ErrorModeType::WriteMode, err);
  return err;
}

base::Error FSO::syncFolder(const base::Context& ctx, const char* label) {
  folder_->fs().logEnter(ctx, label);
  base::Error err = folder_->ops().SyncAll(ctx, node_->GetFolderBranch());
  folder_->reportErr(ctx, libtarn::ErrorModeType::WriteMode, err);
  return errToDokan(err);
}

// The atomic decrease reports zero to a single caller, so of two concurrent releases just one
// forgets the node.
void FSO::release(const base::Context& ctx) {
  if (refs.Decrease()) folder_->forgetNode(ctx, node_);
}

}  // namespace libdokan
