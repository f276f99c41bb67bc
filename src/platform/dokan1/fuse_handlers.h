// The handlers of the FUSE operations table, by what they work on.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/dokan1/fuse_api.h"

namespace dokan1 {

// Names: fuse_names.cpp.
void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name);
// Takes back `lookups` of the count that entry replies built up for `ino`; the kernel may send
// many at once.
void Forget(fuse_req_t req, fuse_ino_t ino, uint64_t lookups);
void ForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets);
void MakeDirectory(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode);
// Makes regular files only and answers -EPERM for other types; `rdev` is ignored.
void MakeNode(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t rdev);
void Unlink(fuse_req_t req, fuse_ino_t parent, const char* name);
void RemoveDirectory(fuse_req_t req, fuse_ino_t parent, const char* name);
// RENAME_NOREPLACE is the one flag accepted; any other bit gives -EINVAL.
void Rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t new_parent,
            const char* new_name, unsigned int flags);
void Link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t new_parent, const char* new_name);
void Symlink(fuse_req_t req, const char* target, fuse_ino_t parent, const char* name);

// Attributes: fuse_attributes.cpp.
void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
// Only the fields of `attr` whose bits are in `to_set` count; the answer carries attributes read
// after the change.
void SetAttr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set, fuse_file_info* fi);
void StatFs(fuse_req_t req, fuse_ino_t ino);

// Contents: fuse_files.cpp.
void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
// `mode` is applied only when this call made the file, not when it opened an existing one.
void Create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
            fuse_file_info* fi);
void Read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi);
void Write(fuse_req_t req, fuse_ino_t ino, const char* buffer, size_t size, off_t offset,
           fuse_file_info* fi);
// `datasync` makes no difference: the same flush serves both kinds.
void Fsync(fuse_req_t req, fuse_ino_t ino, int datasync, fuse_file_info* fi);
// Ends the handle in fi->fh, which must not be used afterwards.
void Release(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
void OpenDir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
// Offset 0 rebuilds the handle's listing; a later offset is an index into it, so 2 resumes after
// "." and "..".
void ReadDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi);
void ReadDirPlus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi);

}  // namespace dokan1
