// Attributes: reading and changing them, and the volume's free space.

#include "platform/dokan1/fuse_handlers.h"
#include "platform/dokan1/fuse_request.h"

namespace dokan1 {
namespace {

// A change of attributes: the rights a handle needs for it, and the open that
// grants them when the request brings no handle. Like Linux, which lets a
// file's owner change its permissions, owner and times however the file was
// opened, a handle of the user's own serves for those; only a size change
// needs a handle opened for writing.
struct Change {
  int bits;  // FUSE_SET_ATTR_*
  uint32_t rights;
  CreateRequest (*request)();
};

constexpr int kTimes = FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_ATIME_NOW |
                       FUSE_SET_ATTR_MTIME_NOW;

constexpr Change kChanges[] = {
    {FUSE_SET_ATTR_SIZE, FILE_WRITE_DATA, TruncateRequest},
    {FUSE_SET_ATTR_MODE, 0, WritePermissionsRequest},
    {FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID, 0, WriteOwnerRequest},
    {kTimes, 0, WriteAttributesRequest},
};

timespec TimeToSet(int to_set, int given, int now, const timespec& value) {
  if (to_set & now) return timespec{0, UTIME_NOW};
  if (to_set & given) return value;
  return timespec{0, UTIME_OMIT};
}

int Apply(Program& program, OpenFile* file, const struct stat& attr, int to_set) {
  if (to_set & FUSE_SET_ATTR_SIZE) {
    if (int err = program.SetEndOfFile(file, attr.st_size); err != 0) return err;
  }
  if (to_set & FUSE_SET_ATTR_MODE) {
    if (int err = program.SetMode(file, attr.st_mode & 07777); err != 0) return err;
  }
  if (to_set & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) {
    const uid_t uid = (to_set & FUSE_SET_ATTR_UID) ? attr.st_uid : static_cast<uid_t>(-1);
    const gid_t gid = (to_set & FUSE_SET_ATTR_GID) ? attr.st_gid : static_cast<gid_t>(-1);
    if (int err = program.SetOwner(file, uid, gid); err != 0) return err;
  }
  if (to_set & kTimes) {
    const timespec times[2] = {
        TimeToSet(to_set, FUSE_SET_ATTR_ATIME, FUSE_SET_ATTR_ATIME_NOW, attr.st_atim),
        TimeToSet(to_set, FUSE_SET_ATTR_MTIME, FUSE_SET_ATTR_MTIME_NOW, attr.st_mtim)};
    if (int err = program.SetTimes(file, times); err != 0) return err;
  }
  return 0;
}

}  // namespace

void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Serve(req, "getattr", [&](Request& r) {
    struct stat st;
    const int err = r.OnFile(ino, fi, 0, QueryRequest(),
                             [&](OpenFile* file) { return r.program().Stat(file, &st); });
    return err != 0 ? err : r.ReplyAttr(ino, st);
  });
}

void SetAttr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set, fuse_file_info* fi) {
  Serve(req, "setattr", [&](Request& r) {
    uint32_t rights = 0;
    CreateRequest request = QueryRequest();
    for (const Change& change : kChanges) {
      if (!(to_set & change.bits)) continue;
      rights |= change.rights;
      request = Combine(request, change.request());
    }
    struct stat st;
    const int err = r.OnFile(ino, fi, rights, request, [&](OpenFile* file) {
      if (int e = Apply(r.program(), file, *attr, to_set); e != 0) return e;
      return r.program().Stat(file, &st);
    });
    return err != 0 ? err : r.ReplyAttr(ino, st);
  });
}

void StatFs(fuse_req_t req, fuse_ino_t) {
  Serve(req, "statfs", [&](Request& r) {
    struct statvfs st;
    if (int err = r.program().FreeSpace(&st); err != 0) return err;
    fuse_reply_statfs(req, &st);
    return kReplied;
  });
}

}  // namespace dokan1
