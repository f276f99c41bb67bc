/*
 * Gives each handler the context of its kernel request and shapes its answers. A number becomes a
 * program path through the mount's inode table, and the stat that the program gives for that path
 * comes back here for the reply. On the way out, the file index in the stat is exchanged for the
 * inode number that callers see. The reply methods return kReplied even when sending fails, so
 * that Serve does not answer a second time.
 */
#include "platform/dokan1/fuse_request.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/dokan1/fuse_operations.h"
#include "platform/dokan1/paths.h"

namespace dokan1 {
namespace {

Requester RequesterOf(fuse_req_t req) {
  const fuse_ctx* context = fuse_req_ctx(req);
  return Requester{context->uid, context->gid, static_cast<uint32_t>(context->pid)};
}

}  // namespace

Request::Request(fuse_req_t req)
    : req_(req),
      mount_(*static_cast<Mount*>(fuse_req_userdata(req))),
      requester_(RequesterOf(req)),
      program_(mount_, requester_) {}

int Request::Path(fuse_ino_t ino, std::u16string* path) {
  std::optional<std::u16string> known = mount_.inodes().Path(ino);
  if (!known) return -ENOENT;
  *path = std::move(*known);
  return 0;
}

int Request::ChildPath(fuse_ino_t parent, const char* name, std::u16string* path) {
  if (std::strlen(name) > mount_.max_name_length()) return -ENAMETOOLONG;
  std::u16string directory;
  if (int err = Path(parent, &directory); err != 0) return err;
  return dokan1::ChildPath(directory, name, path);
}

fuse_entry_param Request::Entry(const std::u16string& path, struct stat st) {
  fuse_entry_param entry = {};
  // The program's file index, as the stat carries it (StatFromInformation).
  entry.ino = mount_.inodes().Remember(path, st.st_ino);
  // Remember must read the index first, because this overwrites it. A file's second name may get
  // entry.ino 3 for the kernel and st_ino 2 for programs.
  st.st_ino = mount_.inodes().InodeNumber(entry.ino);
  entry.attr = st;
  entry.attr_timeout = mount_.attribute_timeout();
  entry.entry_timeout = mount_.attribute_timeout();
  return entry;
}

int Request::ReplyEntry(const std::u16string& path, const struct stat& st) {
  const fuse_entry_param entry = Entry(path, st);
  // An interrupted request: the kernel never counts this lookup.
  if (fuse_reply_entry(req_, &entry) != 0) mount_.inodes().Forget(entry.ino, 1);
  return kReplied;
}

int Request::ReplyAttr(fuse_ino_t ino, struct stat st) {
  st.st_ino = mount_.inodes().Stated(ino, st.st_ino);
  // The program still answers for a file open under a removed name; the
  // name is gone all the same.
  if (!mount_.inodes().Path(ino)) st.st_nlink = 0;
  fuse_reply_attr(req_, &st, mount_.attribute_timeout());
  return kReplied;
}

void LogFailedRequest(const char* what) {
  const char* reason = "an exception of unknown type";
  try {
    // Works only inside a catch block, as in Serve: it rethrows the exception being handled. That
    // outer block keeps the object alive, so `reason` still points to valid text at the fprintf.
    throw;
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
  }
  std::fprintf(stderr, "dokan1: %s failed: %s; answered with EIO\n", what, reason);
}

}  // namespace dokan1
