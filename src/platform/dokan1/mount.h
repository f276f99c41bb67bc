// One mount: the FUSE session that serves a program's callbacks at a
// directory, from DokanMain's start to its return.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/dokan1/calls.h"
#include "platform/dokan1/dokan.h"

struct fuse;
struct fuse_session;
struct fuse_buf;

namespace dokan1 {

class Mount {
 public:
  // DokanMain and DokanRemoveMountPoint.
  static int Main(DOKAN_OPTIONS* options, DOKAN_OPERATIONS* operations);
  static bool Remove(const char16_t* mount_point);

  ~Mount();
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  DOKAN_OPTIONS* options() const { return options_; }
  const DOKAN_OPERATIONS& operations() const { return operations_; }
  bool debug() const { return options_->Options & DOKAN_OPTION_DEBUG; }
  uint32_t block_size() const;
  // Who owns a file whose owner the program does not tell: the mounting user.
  uint32_t default_uid() const { return uid_; }
  uint32_t default_gid() const { return gid_; }

  // Open files: kept from a successful create to the close, so that renames
  // can move them and the end of the mount can close what is left.
  OpenFile* Adopt(std::unique_ptr<OpenFile> file);
  void Forget(OpenFile* file);
  void MoveOpenFiles(const std::u16string& from, const std::u16string& to);

 private:
  Mount(DOKAN_OPTIONS* options, const DOKAN_OPERATIONS& operations, std::string path);

  int Serve();
  int Start();
  void Worker();
  // Receives and answers one request; the receive result (<= 0: none).
  static int ServeOne(fuse_session* session, fuse_buf* buffer);
  // Ends the serving loop; safe to call from any thread, any number of times.
  void End();
  bool RemoveFromOutside();
  void Stop();
  void CallMounted(NTSTATUS (*callback)(DOKAN_FILE_INFO*));
  void CloseLeftovers();

  DOKAN_OPTIONS* options_;
  const DOKAN_OPERATIONS operations_;
  const std::string path_;
  const uint32_t uid_;
  const uint32_t gid_;

  struct fuse* fuse_ = nullptr;
  int wake_fd_ = -1;
  std::vector<std::thread> workers_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool serving_ = false;  // Mounted may be called, and removal may end it
  bool ending_ = false;   // the loop is to end
  bool done_ = false;     // unmounted and every open file closed

  std::mutex files_mu_;
  std::unordered_map<OpenFile*, std::unique_ptr<OpenFile>> files_;
};

}  // namespace dokan1
