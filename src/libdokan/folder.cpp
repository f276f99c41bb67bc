/*
 * Connects a top-level folder of the drive to its root directory and keeps what is known of it
 * current. TLF is the node that gets opened: it loads the root Dir on first need, then passes
 * operations on to it. Folder is the state shared by the objects below: handle and names, the map
 * from node ids to open objects, and the cache of directory paths. Loading registers for change
 * notifications before that cache gets its root, and forgetting the last node unregisters and
 * clears it. Handle changes are queued, not applied in the caller.
 */
#include "libdokan/folder.h"

#include "dokan/nt_status.h"
#include "libdokan/convert.h"
#include "libdokan/dir.h"
#include "libdokan/folder_list.h"
#include "libdokan/fs.h"
#include "libtarn/errors/errors.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/vevuv/vevuv_client.h"
#include "platform/dokan1/dokan.h"
#include "tarnmd/server_errors.h"

namespace libdokan {
namespace {

dokan::Stat DirectoryStat() {
  dokan::Stat st;
  st.FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  return st;
}

}  // namespace

// The canonical path is taken from the member h_, since the parameter h has been moved from by
// then; h_ must therefore stay declared before hCanonicalPath_.
Folder::Folder(FS& fs, FolderList& list, libtarn::TlfHandlePtr h, std::string preferredName)
    : fs_(fs),
      list_(list),
      h_(std::move(h)),
      hCanonicalPath_(h_->GetCanonicalPath()),
      hPreferredName_(std::move(preferredName)) {}

logger::Logger& Folder::log() const { return fs_.log(); }
libtarn::TARNOps& Folder::ops() const { return fs_.ops(); }

// Returns a copy, because a handle change may replace the string as soon as the lock is gone.
std::string Folder::name() const {
  base::ReadGuard lock(handleMu_);
  return hPreferredName_;
}

libtarn::TlfHandlePtr Folder::handle() const {
  base::ReadGuard lock(handleMu_);
  return h_;
}

std::string Folder::canonicalPath() const {
  base::ReadGuard lock(handleMu_);
  return hCanonicalPath_;
}

// Writes into the caller's string, whose capacity can be reused from call to call.
void Folder::copyCanonicalPath(std::string& out) const {
  base::ReadGuard lock(handleMu_);
  out.assign(hCanonicalPath_);
}

libtarn::FolderBranch Folder::getFolderBranch() const {
  std::lock_guard lock(folderBranchMu_);
  return folderBranch_;
}

// The branch is stored only once registration has succeeded, so a value other than the default
// means there is a registration to undo.
base::Error Folder::setFolderBranch(const libtarn::FolderBranch& fb) {
  std::lock_guard lock(folderBranchMu_);
  TARN_RETURN_IF_ERROR(fs_.notifier().RegisterForChanges({fb}, shared_from_this()));
  folderBranch_ = fb;
  return {};
}

void Folder::unsetFolderBranch(const base::Context& ctx) {
  std::lock_guard lock(folderBranchMu_);
  if (folderBranch_ == libtarn::FolderBranch{}) return;
  // A failure is only logged; the branch is reset and the cache cleared all the same.
  if (base::Error err = fs_.notifier().UnregisterFromChanges({folderBranch_}, shared_from_this())) {
    log().CInfof(ctx, "cannot unregister change notifier for folder %q: %v", name(), err);
  }
  folderBranch_ = {};
  // Unheard changes would leave what it knows stale.
  ++changes_;
  paths_.clear();
}

void Folder::lockedAddNode(const libtarn::NodePtr& node, std::shared_ptr<FSO> obj) {
  std::lock_guard lock(mu_);
  nodes_[node->GetID()] = std::move(obj);
}

std::shared_ptr<FSO> Folder::lookupNode(const libtarn::NodePtr& node) const { return lookupID(node->GetID()); }

// A null id gives null, as does an unknown one. The returned pointer keeps the object alive after
// the lock is released, even if the node is forgotten meanwhile.
std::shared_ptr<FSO> Folder::lookupID(const libtarn::NodeIDPtr& id) const {
  if (id == nullptr) return nullptr;
  std::lock_guard lock(mu_);
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : it->second;
}

// Takes the object out of the map and, if it was the last one, also ends the folder's registration
// and removes it from the list. With two nodes open, forgetting the first only shrinks the map;
// noForget keeps the folder even when the map is empty.
void Folder::forgetNode(const base::Context& ctx, const libtarn::NodePtr& node) {
  std::shared_ptr<FSO> forgotten;
  std::shared_ptr<fileOpener> left;
  {
    std::lock_guard lock(mu_);
    auto it = nodes_.find(node->GetID());
    if (it == nodes_.end()) return;
    forgotten = std::move(it->second);
    nodes_.erase(it);
    if (!nodes_.empty() || noForget) return;
    // Still under mu_, so lockedAddNode cannot slip a node in between the emptiness test and the
    // unregistering. This fixes the lock order: mu_ before folderBranchMu_.
    unsetFolderBranch(ctx);
    left = list_.forgetFolder(name());
  }
  // `left` and `forgotten` go here, with no lock held: their destructors
  // come back to this folder.
}

void Folder::dropNodes() {
  // Declared before the lock, so it is destroyed after the unlock: the objects' destructors may
  // come back to this folder and need mu_.
  std::unordered_map<libtarn::NodeIDPtr, std::shared_ptr<FSO>> nodes;
  paths_.clear();
  std::lock_guard lock(mu_);
  nodes.swap(nodes_);
}

void Folder::reportErr(const base::Context& ctx, libtarn::ErrorModeType mode, const base::Error& err) {
  // Every change made through the drive is reported, failed or not.
  if (mode == libtarn::ErrorModeType::WriteMode) countChange();
  list_.reportErr(ctx, mode, name(), err);
}

// Resolves the current handle again and returns the result. If it differs, the change is only
// queued, so handle() and name() may still give the old values on return; callers should use the
// returned handle.
base::Result<libtarn::TlfHandlePtr> Folder::resolve(const base::Context& ctx) {
  const libtarn::TlfHandlePtr old = handle();
  TARN_ASSIGN_OR_RETURN(libtarn::TlfHandle again, libtarn::ResolveAgain(ctx, *old, *fs_.names().res));
  auto fresh = std::make_shared<const libtarn::TlfHandle>(std::move(again));
  TARN_ASSIGN_OR_RETURN(bool same, old->Equals(fs_.codec(), *fresh));
  if (!same) TlfHandleChange(ctx, fresh);
  return libtarn::TlfHandlePtr(fresh);
}

// Drops from the path cache just what each change can have made stale. Updated names "a" and "b"
// drop those two entries and what lies below them; a change of file bytes alone drops nothing.
void Folder::BatchChanges(const base::Context&, const std::vector<libtarn::NodeChange>& changes) {
  ++changes_;
  for (const libtarn::NodeChange& change : changes) {
    if (change.Node == nullptr) continue;
    const libtarn::NodeID* id = change.Node->GetID().get();
    for (const std::string& name : change.DirUpdated) paths_.entryChanged(id, name);
    // Neither names nor bytes: the node as a whole changed.
    if (change.DirUpdated.empty() && change.FileUpdated.empty()) paths_.subtreeChanged(id);
  }
  fs_.noteChange();
}

// A write to a file moves no directory, so the path cache is left alone.
void Folder::LocalChange(const base::Context&, const std::shared_ptr<libtarn::Node>&, const libtarn::WriteRange&) {
  ++changes_;
  fs_.noteChange();
}

void Folder::TlfHandleChange(const base::Context& ctx, const libtarn::TlfHandlePtr& newHandle) {
  log().CDebugf(ctx, "TlfHandleChange called on %q", newHandle ? newHandle->GetCanonicalName() : "(nil)");
  // The captured shared pointer keeps the folder alive until the queued call has run.
  fs_.queueNotification([self = shared_from_this(), ctx, newHandle] { self->tlfHandleChange(ctx, newHandle); });
}

void Folder::tlfHandleChange(const base::Context& ctx, const libtarn::TlfHandlePtr& newHandle) {
  base::Result<libtarn::SessionInfo> session = libtarn::GetCurrentSessionIfPossible(
      ctx, *fs_.names().sessions, list_.type() == tlf::Type::Public);
  if (!session.ok()) {
    log().CDebugf(ctx, "tlfHandleChange: GetCurrentUserInfoIfPossible failed: %v", session.error());
    // Without a session the update goes on with an empty user name, so a new handle is still taken
    // over.
    session = libtarn::SessionInfo{};
  }
  std::string oldName, newName;
  {
    // Handle, canonical path and preferred name change under one write lock, so no reader sees
    // them half replaced. A null handle keeps the old one and only works out the preferred name
    // again for the current user.
    base::WriteGuard lock(handleMu_);
    oldName = hPreferredName_;
    if (newHandle) {
      h_ = newHandle;
      hCanonicalPath_ = h_->GetCanonicalPath();
    }
    hPreferredName_ = h_->GetPreferredFormat(session->Name);
    newName = hPreferredName_;
  }
  // Called after handleMu_ is released, so that the list can ask this folder for its name without
  // blocking.
  if (oldName != newName) list_.updateTlfName(ctx, oldName, newName);
}

// Looks the name up in a table of functions and calls the match for this folder; null means the
// name is not special.
std::shared_ptr<dokan::File> handleTLFSpecialFile(const base::Context& ctx, const std::string& name,
                                                  Folder& folder) {
  const auto& specials = folder.fs().folderSpecials();
  auto it = specials.find(name);
  return it == specials.end() ? nullptr : it->second(ctx, folder);
}

// The first value says to stop early, the second with which error. No error gives {false, none};
// lack of write access or a missing folder gives {true, none}, to be shown as empty; anything else
// gives {true, err}. Callers must therefore test the error before the flag.
std::pair<bool, base::Error> FilterTLFEarlyExitError(const base::Context& ctx, const base::Error& err,
                                                     logger::Logger& log, const std::string& name) {
  if (!err) return {false, {}};
  if (base::isType<tarnmd::ServerErrorWriteAccess>(err) || base::isType<libtarn::WriteAccessError>(err)) {
    log.CDebugf(ctx, "No permission to write to %s, so pretending it's empty", name);
    return {true, {}};
  }
  if (base::isType<TlfDoesNotExist>(err)) {
    log.CDebugf(ctx, "TLF %s does not exist, so pretending it's empty", name);
    return {true, {}};
  }
  return {true, err};
}

TLF::TLF(FolderList& list, libtarn::TlfHandlePtr h, std::string preferredName)
    : folder_(std::make_shared<Folder>(list.fs(), list, std::move(h), std::move(preferredName))) {
  // One reference is taken before any handle exists; open adds one per handle to the folder itself
  // and Cleanup takes one off.
  refs.Increase();
}

// Empties the node map here, so the objects are let go even if something else still holds the
// Folder.
TLF::~TLF() { folder_->dropNodes(); }

std::shared_ptr<Dir> TLF::getStoredDir() const {
  base::ReadGuard lock(dirLock_);
  return dir_;
}

// Loads without the filter, so a missing root is created and success always comes with a Dir. The
// setters use it, as they need a directory to write to.
base::Result<std::shared_ptr<Dir>> TLF::loadDir(const base::Context& ctx, const std::string& label) {
  Loaded l = loadDirHelper(ctx, label, kWrite, false);
  if (l.err) return l.err;
  return l.dir;
}

// Returns the root Dir, loading it on first use. With `filter` the root is only looked up and a
// missing folder comes back as showEmpty; without it the root is created.
TLF::Loaded TLF::loadDirHelper(const base::Context& ctx, const std::string& label, libtarn::ErrorModeType mode,
                               bool filter) {
  if (std::shared_ptr<Dir> d = getStoredDir()) return {d, false, {}};
  base::WriteGuard lock(dirLock_);
  // Checked again under the write lock: another thread may have loaded the root since the first
  // look, and a second load would make a second Dir for the same node.
  if (dir_) return {dir_, false, {}};
  Folder& f = *folder_;
  f.log().CDebugf(ctx, "Loading root directory for folder %s (type: %s, filter error: %t) for %s", f.name(),
                  tlf::String(f.list().type()), filter, label);
  Loaded out;
  // A lambda, so that the early returns of the macros leave only it, and the filtering and
  // reporting below run for each outcome.
  out.err = [&]() -> base::Error {
    TARN_ASSIGN_OR_RETURN(libtarn::TlfHandlePtr h, f.resolve(ctx));
    libtarn::NodeAndEntry root;
    if (filter) {
      TARN_ASSIGN_OR_RETURN(root, f.ops().GetRootNode(ctx, h, ""));
      // A folder that exists has a root directory even where no node is kept.
      if (!root.node && root.entry.Type == libtarn::EntryType::Dir) return NoRootNode();
      // The filter below turns this error into showEmpty.
      if (!root.node) return TlfDoesNotExist();
    } else {
      TARN_ASSIGN_OR_RETURN(root, f.ops().GetOrCreateRootNode(ctx, h, ""));
      if (!root.node) return NoRootNode();
    }
    // If this fails, dir_ stays null and the next call tries the whole load again.
    TARN_RETURN_IF_ERROR(f.setFolderBranch(root.node->GetFolderBranch()));
    // Changes are heard from now on: walks may remember what they find.
    f.paths().setRoot(root.node);
    auto d = std::make_shared<Dir>(folder_, root.node, f.name(), nullptr);
    // Held for the stored dir_ itself, apart from the references that handles take.
    d->refs.Increase();
    dir_ = d;
    f.lockedAddNode(root.node, d);
    out.dir = d;
    return {};
  }();
  // Filtered before it is reported, so a folder that merely does not exist is not reported as an
  // error.
  if (filter) std::tie(out.showEmpty, out.err) = FilterTLFEarlyExitError(ctx, out.err, f.log(), f.name());
  f.reportErr(ctx, mode, out.err);
  return out;
}

OpenResult TLF::open(const base::Context& ctx, openContext& oc, PathView path) {
  // The folder itself opens without loading its root; that waits until an operation needs it.
  if (path.empty()) {
    if (base::Error err = oc.cd.ReturningDirAllowed()) return {nullptr, false, err};
    refs.Increase();
    return {std::static_pointer_cast<dokan::File>(shared_from_this()), true, {}};
  }
  // Creating something may create the root, so it runs unfiltered and as a write. Other opens only
  // look, and leave a missing folder missing.
  const bool creating = isCreatingDisposition(oc.cd.CreateDisposition);
  Loaded l = loadDirHelper(ctx, "open", creating ? kWrite : kRead, !creating);
  if (l.err) return {nullptr, false, l.err};
  if (l.showEmpty) {
    // Special files answer even where there is no root directory. Only the last component is
    // compared, whatever comes before it.
    if (std::shared_ptr<dokan::File> sf = handleTLFSpecialFile(ctx, path.back(), *folder_)) {
      if (base::Error err = oc.cd.ReturningFileAllowed()) return {nullptr, false, err};
      return {sf, false, {}};
    }
    return {nullptr, false, Status(dokan::STATUS_OBJECT_NAME_NOT_FOUND)};
  }
  return l.dir->open(ctx, oc, path);
}

base::Error TLF::FindFiles(const base::Context& ctx, const dokan::FileInfo& fi, const std::string& pattern,
                           const dokan::FindEntry& fill) {
  folder_->fs().logEnter(ctx, "TLF FindFiles");
  Loaded l = loadDirHelper(ctx, "FindFiles", kRead, true);
  if (l.err) return errToDokan(l.err);
  if (l.showEmpty) return Status(dokan::STATUS_OBJECT_NAME_NOT_FOUND);
  return l.dir->FindFiles(ctx, fi, pattern, fill);
}

std::pair<std::optional<dokan::Stat>, base::Error> TLF::GetFileInformation(const base::Context& ctx,
                                                                           const dokan::FileInfo& fi) {
  // The folder's size and times are its root directory's, so a folder not
  // loaded yet is loaded for them rather than shown as empty and of 1970.
  Loaded l = loadDirHelper(ctx, "GetFileInformation", kRead, true);
  if (l.err) return {std::nullopt, errToDokan(l.err)};
  if (l.dir) return l.dir->GetFileInformation(ctx, fi);
  // Reached only for a folder shown as empty. It has no node to take an index from, so its
  // canonical path supplies one.
  dokan::Stat st = DirectoryStat();
  st.FileIndex = fileIndexOf(folder_->canonicalPath());
  return {st, {}};
}

base::Error TLF::SetFileTime(const base::Context& ctx, const dokan::FileInfo& fi, base::Time creation,
                             base::Time last_access, base::Time last_write) {
  folder_->fs().logEnter(ctx, "TLF SetFileTime");
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<Dir> d, loadDir(ctx, "TLF SetFileTime"));
  return d->SetFileTime(ctx, fi, creation, last_access, last_write);
}

base::Error TLF::SetFileAttributes(const base::Context& ctx, const dokan::FileInfo& fi,
                                   dokan::FileAttribute attributes) {
  folder_->fs().logEnter(ctx, "TLF SetFileAttributes");
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<Dir> d, loadDir(ctx, "TLF SetFileAttributes"));
  return d->SetFileAttributes(ctx, fi, attributes);
}

base::Error TLF::FlushFileBuffers(const base::Context& ctx, const dokan::FileInfo& fi) {
  folder_->fs().logEnter(ctx, "TLF FlushFileBuffers");
  // Filtered although it is a write, so that a flush does not create the folder; one that does not
  // exist has nothing to flush and succeeds.
  Loaded l = loadDirHelper(ctx, "TLF FlushFileBuffers", kWrite, true);
  if (l.err) return errToDokan(l.err);
  if (l.showEmpty) return {};
  return l.dir->FlushFileBuffers(ctx, fi);
}

// Always agrees, because deleting a folder here only removes it from the favorites, which Cleanup
// does.
base::Error TLF::CanDeleteDirectory(const base::Context&, const dokan::FileInfo&) { return {}; }

void TLF::Cleanup(const base::Context& ctx, const dokan::FileInfo& fi) {
  if (fi.IsDeleteOnClose()) {
    const libtarn::Favorite fav = folder_->handle()->ToFavorite();
    folder_->log().CDebugf(ctx, "TLF Removing favorite %q", fav.Name);
    base::Error err = folder_->ops().DeleteFavorite(ctx, fav);
    if (err) fi.RemovalFailed();
    folder_->reportErr(ctx, kWrite, err);
  }
  // The root Dir is cleaned up only when Decrease says so, and a folder that was never loaded has
  // none.
  if (refs.Decrease()) {
    if (std::shared_ptr<Dir> d = getStoredDir()) d->Cleanup(ctx, fi);
  }
}

}  // namespace libdokan
