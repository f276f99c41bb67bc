// Renames across the drive: within one folder through the file system, and
// Explorer's new-folder placeholder in a folder list into a real folder.
#include "dokan/nt_status.h"
#include "libdokan/convert.h"
#include "libdokan/dir.h"
#include "libdokan/file.h"
#include "libdokan/folder.h"
#include "libdokan/fs.h"
#include "libdokan/placeholders.h"
#include "libtarn/errors/errors.h"
#include "platform/dokan1/dokan.h"

namespace libdokan {
namespace {

// Gives a type name for the log lines. A null pointer fails each cast and ends as "<nil>"; a type
// not listed becomes "dokan.File".
const char* TypeName(const dokan::File* f) {
  if (dynamic_cast<const FolderList*>(f)) return "*libdokan.FolderList";
  if (dynamic_cast<const TLF*>(f)) return "*libdokan.TLF";
  if (dynamic_cast<const EmptyFolder*>(f)) return "*libdokan.EmptyFolder";
  if (dynamic_cast<const Dir*>(f)) return "*libdokan.Dir";
  if (dynamic_cast<const File*>(f)) return "*libdokan.File";
  return f ? "dokan.File" : "<nil>";
}

// False for a null source too, which MoveFile then refuses with access denied.
bool IsRenameSource(const dokan::File* f) {
  return dynamic_cast<const FolderList*>(f) || dynamic_cast<const TLF*>(f) || dynamic_cast<const EmptyFolder*>(f) ||
         dynamic_cast<const Dir*>(f) || dynamic_cast<const File*>(f);
}

// Gives back the reference an open took, when the scope ends.
class OpenedNode {
 public:
  // Keeps a reference to ctx, not a copy, so the context must outlive this object.
  OpenedNode(const base::Context& ctx, OpenResult r) : ctx_(ctx), r_(std::move(r)) {}
  ~OpenedNode() {
    // A failed open or one without a file has no reference to give back. The FileInfo is empty
    // because these opens are made here and belong to no request of the library.
    if (!r_.err && r_.file) r_.file->Cleanup(ctx_, dokan::FileInfo(nullptr, nullptr));
  }
  // A copy would call Cleanup a second time for a single open.
  OpenedNode(const OpenedNode&) = delete;
  OpenedNode& operator=(const OpenedNode&) = delete;
  const OpenResult& result() const { return r_; }

 private:
  const base::Context& ctx_;
  OpenResult r_;
};

}  // namespace

// Refuses by path text and by source type before it takes the lock or opens anything. The path
// test looks at the start alone: \private\alice\f passes and \.tarn_status does not. What passes
// is resolved properly in moveFile.
base::Error FS::MoveFile(const base::Context& ctx, const std::shared_ptr<dokan::File>& source,
                         const dokan::FileInfo& source_fi, const std::string& new_path, bool replace_existing) {
  const std::string src = source_fi.Path();
  parts_.log->CDebugf(ctx, "MoveFile %s %q -> %q", TypeName(source.get()), src, new_path);
  const bool underList = src.size() >= 3 && src[0] == '\\' &&
                         (src.compare(1, 7, "private") == 0 || src.compare(1, 6, "public") == 0 ||
                          src.compare(1, 4, "team") == 0);
  if (!underList) {
    parts_.log->CErrorf(ctx, "Refusing MoveFile access: not potential rename path");
    return Status(dokan::STATUS_ACCESS_DENIED);
  }
  if (!IsRenameSource(source.get())) {
    parts_.log->CErrorf(ctx, "Refusing MoveFile access: wrong type source argument");
    return Status(dokan::STATUS_ACCESS_DENIED);
  }
  logEnter(ctx, "FS MoveFile");
  base::Error err;
  {
    // Held over the whole of moveFile, so the check for an existing destination and the rename are
    // one step for other holders of this lock. It is released before the error is reported.
    std::lock_guard lock(renameAndDeletionLock_);
    err = moveFile(ctx, source, source_fi, new_path, replace_existing);
  }
  // The report gets the error as moveFile returned it; the conversion to a Dokan status comes
  // after.
  reportErr(ctx, libtarn::ErrorModeType::WriteMode, err);
  return errToDokan(err);
}

// Opens both parent folders, then either hands over to folderListRename or renames through the
// file system. The caller must hold renameAndDeletionLock_. Both parents stay open until the
// return, so their nodes are still referenced during the rename.
base::Error FS::moveFile(const base::Context& ctx, const std::shared_ptr<dokan::File>& source,
                         const dokan::FileInfo& source_fi, const std::string& new_path, bool replace_existing) {
  dokan::CreateData cd;
  // FILE_OPEN opens what exists and creates nothing, so looking up the parents or the destination
  // leaves no new entries behind.
  cd.CreateDisposition = FILE_OPEN;
  openContext oc{source_fi, cd, kMaxRedirections, false};
  TARN_ASSIGN_OR_RETURN(std::vector<std::string> srcPath, SplitPath(source_fi.Path()));
  // For \private\alice\f the name is f, and private and alice remain as the parent path.
  const std::string srcName = srcPath.back();
  srcPath.pop_back();
  OpenedNode srcParent(ctx, open(ctx, oc, srcPath));
  TARN_RETURN_IF_ERROR(srcParent.result().err);

  TARN_ASSIGN_OR_RETURN(std::vector<std::string> dstPath, SplitPath(new_path));
  const std::string dstName = dstPath.back();
  std::vector<std::string> dstParentPath(dstPath.begin(), dstPath.end() - 1);
  OpenedNode dstParent(ctx, open(ctx, oc, dstParentPath));
  const OpenResult& dp = dstParent.result();
  parts_.log->CDebugf(ctx, "FS MoveFile dstDir open %v -> %v,%v,%v dstType %s", dstParentPath,
                      TypeName(dp.file.get()), dp.isDirectory, dp.err, TypeName(dp.file.get()));
  TARN_RETURN_IF_ERROR(dp.err);
  if (!dp.isDirectory) return base::NewError("Tried to move to a non-directory path");

  auto srcList = std::dynamic_pointer_cast<FolderList>(srcParent.result().file);
  // Holds when both parents are the same list object, as in a rename directly inside \private.
  if (srcList && srcList == dp.file) {
    return folderListRename(ctx, *srcList, oc, source, srcName, dstPath, replace_existing);
  }
  std::shared_ptr<Dir> srcDir = asDir(ctx, srcParent.result().file);
  if (!srcDir) return base::NewError("Parent of src not a Dir");
  std::shared_ptr<Dir> dstDir = asDir(ctx, dp.file);
  if (!dstDir) return base::NewError("Destination directory is not of type Dir");

  // For a TLF moved stays null, which is accepted here and skips the update of the node after the
  // rename.
  auto moved = std::dynamic_pointer_cast<FSO>(source);
  if (!moved && !std::dynamic_pointer_cast<TLF>(source)) return Status(dokan::STATUS_ACCESS_DENIED);

  std::optional<OpenedNode> existing;
  if (!replace_existing) {
    existing.emplace(ctx, open(ctx, oc, dstPath));
    const base::Error& e = existing->result().err;
    // Only NoSuchNameError shows that the name is free. An open that succeeds, and one that fails
    // for another reason, both count as a collision.
    if (!base::isType<libtarn::NoSuchNameError>(e)) {
      parts_.log->CDebugf(ctx, "FS MoveFile required non-existent destination, got: %s %v",
                          e ? "error" : "<nil>", e);
      return Status(dokan::STATUS_OBJECT_NAME_COLLISION);
    }
  }
  // Compares the identity of the folder objects, so a move from \private\alice to \private\bob is
  // refused. This comes after the collision check: without replace_existing, a taken name in
  // another folder reports the collision.
  if (&srcDir->folder() != &dstDir->folder()) return Status(dokan::STATUS_NOT_SAME_DEVICE);

  parts_.log->CDebugf(ctx, "FS MoveFile TARNOps().Rename(ctx,%v,%v,%v,%v)", srcDir->node()->GetID()->String(),
                      srcName, dstDir->node()->GetID()->String(), dstName);
  base::Error renamed = ops().Rename(ctx, srcDir->node(), srcName, dstDir->node(), dstName);
  // Counted before the result is looked at, so a failed rename counts as well.
  srcDir->folder().countChange();
  if (base::Error err = std::move(renamed)) {
    parts_.log->CDebugf(ctx, "FS MoveFile TARNOps().Rename FAILED %v", err);
    return err;
  }
  // Tells the node its new name and parent only once the rename has succeeded; after a failure it
  // keeps the old ones.
  if (moved) moved->moved(dstName, dstDir->node());
  parts_.log->CDebugf(ctx, "FS MoveFile SUCCESS");
  return {};
}

// Renames a placeholder within one folder list. No Rename call reaches the file system: the
// destination is opened as a folder by its name, and the list then moves its placeholder entry.
base::Error FS::folderListRename(const base::Context& ctx, FolderList& list, openContext& oc,
                                 const std::shared_ptr<dokan::File>& source, const std::string& srcName,
                                 const std::vector<std::string>& dst, bool replace_existing) {
  auto placeholder = std::dynamic_pointer_cast<EmptyFolder>(source);
  parts_.log->CDebugf(ctx, "FS MoveFile folderlist %v", placeholder ? "*libdokan.EmptyFolder" : "<nil>");
  if (!placeholder) return Status(dokan::STATUS_ACCESS_DENIED);
  const NewFolderNames& names = newFolderNames();
  // The placeholder may go by either of two names; an EmptyFolder under another name is refused.
  if (srcName != names.newFolderName && srcName != names.newFolderAltName) return Status(dokan::STATUS_ACCESS_DENIED);
  const std::string& dstName = dst.back();
  // The new name must parse as a folder name of this list's type, since it is to stand for a
  // folder and not for free text.
  if (!libtarn::ParseTlfHandlePreferred(ctx, parts_.names.lookups(), dstName, list.type()).ok()) {
    return Status(dokan::STATUS_OBJECT_NAME_NOT_FOUND);
  }
  if (list.child(dstName) && !replace_existing) {
    parts_.log->CDebugf(ctx, "FS MoveFile folderlist refusing to replace target");
    return Status(dokan::STATUS_ACCESS_DENIED);
  }
  { OpenedNode target(ctx, open(ctx, oc, dst)); }  // its failure is no failure of the rename
  // The target's reference has been given back by now. A false result merely skips the log line,
  // and the rename still reports success.
  if (list.movePlaceholder(srcName, dstName, placeholder)) {
    parts_.log->CDebugf(ctx, "FS MoveFile folderlist adding target");
  }
  parts_.log->CDebugf(ctx, "FS MoveFile folderlist success");
  return {};
}

}  // namespace libdokan
