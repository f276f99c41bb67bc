// The frame every request from the kernel runs in: who asked, on which mount,
// the program paths of the numbers it names, and exactly one answer.
#pragma once

#include <cerrno>
#include <memory>
#include <string>

#include "platform/dokan1/fuse_api.h"
#include "platform/dokan1/mount.h"
#include "platform/dokan1/program.h"

namespace dokan1 {

// A handler's result: a negative errno (answered as that error), 0 (answered
// as success without data) or kReplied (the handler answered itself).
inline constexpr int kReplied = 1;

class Request {
 public:
  explicit Request(fuse_req_t req);

  fuse_req_t req() const { return req_; }
  Mount& mount() { return mount_; }
  Program& program() { return program_; }
  const Requester& requester() const { return requester_; }

  // The program path of number `ino`; -ENOENT once its name is gone.
  int Path(fuse_ino_t ino, std::u16string* path);
  // The path of `name` in directory `parent`: -ENAMETOOLONG beyond the
  // mount's longest name, else as ChildPath (paths.h).
  int ChildPath(fuse_ino_t parent, const char* name, std::u16string* path);

  // Runs `fn(file)` on the request's handle, else on an open file of `ino`
  // that this user opened with `rights` (Inodes::Borrow), else on the file
  // opened by path with `request` for just this call. Where the program
  // refuses the borrowed handle, the file opened by path has its say.
  template <typename Fn>
  int OnFile(fuse_ino_t ino, fuse_file_info* fi, uint32_t rights, const CreateRequest& request,
             Fn fn) {
    if (fi != nullptr && fi->fh != 0) return fn(HandleOf(fi)->file.get());
    if (std::shared_ptr<OpenFile> open = mount_.inodes().Borrow(ino, requester_.uid, rights)) {
      const int result = fn(open.get());
      if (result != -EACCES) return result;
    }
    std::u16string path;
    if (int err = Path(ino, &path); err != 0) return err;
    return program_.WithFile(path, request, fn);
  }

  // The number of the file at `path` (counting one lookup) with its
  // attributes, as Program::Stat gave them: their inode number is the
  // program's file index.
  fuse_entry_param Entry(const std::u16string& path, struct stat st);
  // Answers with Entry(path, st).
  int ReplyEntry(const std::u16string& path, const struct stat& st);
  // Answers with `st`, as Program::Stat gave it, for number `ino`.
  int ReplyAttr(fuse_ino_t ino, struct stat st);

  static KernelHandle* HandleOf(const fuse_file_info* fi) {
    return reinterpret_cast<KernelHandle*>(fi->fh);
  }

 private:
  fuse_req_t req_;
  Mount& mount_;
  Requester requester_;
  Program program_;
};

// Logs a request that ended in an exception of this library's own.
void LogFailedRequest(const char* what);

// Runs one handler; whatever it throws is answered with EIO (and logged), so
// that no request ends the serving thread or goes unanswered.
template <typename Fn>
void Serve(fuse_req_t req, const char* what, Fn fn) {
  int result;
  try {
    Request request(req);
    result = fn(request);
  } catch (...) {
    LogFailedRequest(what);
    result = -EIO;
  }
  if (result <= 0) fuse_reply_err(req, -result);
}

}  // namespace dokan1
