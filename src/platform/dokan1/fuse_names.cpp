// Looking names up, and making, removing and renaming them.
#include <fcntl.h>

#include <cerrno>

#include "platform/dokan1/fuse_handlers.h"
#include "platform/dokan1/fuse_request.h"
#include "platform/dokan1/new_file.h"

namespace dokan1 {
namespace {

// Removes the entry `name` of `parent`, which must be a directory exactly
// when `directory` is.
int Remove(Request& r, fuse_ino_t parent, const char* name, bool directory) {
  // Control runs from name to path, then to an open with delete rights, the type check and the
  // delete, all on one handle, so that the file checked is the file removed.
  std::u16string path;
  if (int err = r.ChildPath(parent, name, &path); err != 0) return err;
  const int result =
      r.program().WithFile(path, DeleteRequest(directory), [&](OpenFile* file) {
        // Only the opened file tells its type, so the check sits here, before Delete: rmdir on a
        // plain file gives -ENOTDIR, unlink on a directory -EISDIR.
        if (file->is_directory != directory) return directory ? -ENOTDIR : -EISDIR;
        return r.program().Delete(file);
      });
  // Told only after WithFile has returned 0, since a removal can still fail once Delete has
  // succeeded; on failure the name must keep its inode number.
  if (result == 0) r.mount().inodes().Removed(path);
  return result;
}

}  // namespace

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Serve(req, "lookup", [&](Request& r) {
    std::u16string path;
    if (int err = r.ChildPath(parent, name, &path); err != 0) return err;
    struct stat st;
    const int err = r.program().WithFile(
        path, QueryRequest(), [&](OpenFile* file) { return r.program().Stat(file, &st); });
    // A successful entry reply counts as one lookup of the inode, which the kernel later gives
    // back through Forget.
    return err != 0 ? err : r.ReplyEntry(path, st);
  });
}

void Forget(fuse_req_t req, fuse_ino_t ino, uint64_t lookups) {
  Serve(req, "forget", [&](Request& r) {
    r.mount().inodes().Forget(ino, lookups);
    // The kernel expects no answer to a forget, but libfuse still needs this call to free the
    // request; kReplied then keeps Serve from answering again.
    fuse_reply_none(req);
    return kReplied;
  });
}

void ForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
  Serve(req, "forget", [&](Request& r) {
    for (size_t i = 0; i < count; ++i) {
      r.mount().inodes().Forget(forgets[i].ino, forgets[i].nlookup);
    }
    // One call ends the whole batch, after the last inode's count is lowered, because the batch is
    // a single request.
    fuse_reply_none(req);
    return kReplied;
  });
}

void MakeDirectory(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  Serve(req, "mkdir", [&](Request& r) {
    std::u16string path;
    if (int err = r.ChildPath(parent, name, &path); err != 0) return err;
    struct stat st;
    const int err = r.program().WithFile(path, MakeDirectoryRequest(), [&](OpenFile* file) {
      // The mode is given before Stat, so that the reply shows the permissions the directory ended
      // up with.
      GiveMode(r, file, mode);
      return r.program().Stat(file, &st);
    });
    return err != 0 ? err : r.ReplyEntry(path, st);
  });
}

void MakeNode(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t) {
  Serve(req, "mknod", [&](Request& r) {
    std::u16string path;
    if (int err = r.ChildPath(parent, name, &path); err != 0) return err;
    // Windows files are regular files or directories; nothing else is made.
    if (!S_ISREG(mode)) return -EPERM;
    struct stat st;
    // O_EXCL because mknod must fail on a name that exists, not open it. Read access is enough, as
    // nothing is written, and the handle serves only for the mode and the attributes.
    const int err = r.program().WithFile(
        path, OpenFileRequest(O_CREAT | O_EXCL | O_RDONLY), [&](OpenFile* file) {
          GiveMode(r, file, mode);
          return r.program().Stat(file, &st);
        });
    return err != 0 ? err : r.ReplyEntry(path, st);
  });
}

void Unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Serve(req, "unlink", [&](Request& r) { return Remove(r, parent, name, false); });
}

void RemoveDirectory(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Serve(req, "rmdir", [&](Request& r) { return Remove(r, parent, name, true); });
}

void Rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t new_parent,
            const char* new_name, unsigned int flags) {
  Serve(req, "rename", [&](Request& r) {
    std::u16string from, to;
    // Both names are resolved before the flags are looked at, so a bad name's error wins over
    // -EINVAL.
    if (int err = r.ChildPath(parent, name, &from); err != 0) return err;
    if (int err = r.ChildPath(new_parent, new_name, &to); err != 0) return err;
    // Exchanging two names has no Windows counterpart.
    if (flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) return -EINVAL;
    return r.program().WithFile(from, RenameRequest(), [&](OpenFile* file) {
      // The last argument says whether an existing target may be replaced: flags of 0 give true,
      // RENAME_NOREPLACE gives false. The source stays open during the move, which works on its
      // handle.
      return r.program().Move(file, to, !(flags & RENAME_NOREPLACE));
    });
  });
}

// The callbacks make no second name for a file and no symbolic link, and say
// so as a file system without them does; the names are checked first, as
// everywhere.
void Link(fuse_req_t req, fuse_ino_t, fuse_ino_t new_parent, const char* new_name) {
  Serve(req, "link", [&](Request& r) {
    std::u16string path;
    // The path itself goes unused; the call is made for its error, which takes precedence over
    // -EPERM.
    if (int err = r.ChildPath(new_parent, new_name, &path); err != 0) return err;
    return -EPERM;
  });
}

void Symlink(fuse_req_t req, const char*, fuse_ino_t parent, const char* name) {
  Serve(req, "symlink", [&](Request& r) {
    std::u16string path;
    // As in Link, only a name that passes this check gets -EPERM; the link's target is never
    // looked at.
    if (int err = r.ChildPath(parent, name, &path); err != 0) return err;
    return -EPERM;
  });
}

}  // namespace dokan1
