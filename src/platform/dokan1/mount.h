// One mount: the FUSE session that serves a program's callbacks at a
// directory, from DokanMain's start to its return.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/dokan1/calls.h"
#include "platform/dokan1/dokan.h"
#include "platform/dokan1/fuse_operations.h"
#include "platform/dokan1/inodes.h"

struct fuse_session;
struct fuse_buf;

namespace dokan1 {

// One entry of a directory listing as the kernel gets it.
struct DirectoryEntry {
  std::string name;
  mode_t type;  // S_IFDIR or S_IFREG
};

// What the kernel holds for an open file or directory, from open to release.
struct KernelHandle {
  uint64_t ino;
  std::shared_ptr<OpenFile> file;
  std::vector<DirectoryEntry> entries;  // a directory's listing, made at its first read
};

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
  // Without the current-session flag every user may reach the mount.
  bool other_users() const { return !(options_->Options & DOKAN_OPTION_CURRENT_SESSION); }
  // How long, in seconds, the kernel may keep names and attributes it was
  // told. Its caches answer every user alike, without asking the program who
  // may see what; where other users may reach the mount, it keeps none.
  double attribute_timeout() const { return other_users() ? 0 : kAttributeTimeout; }
  uint32_t block_size() const;
  // Who owns a file whose owner the program does not tell: the mounting user.
  uint32_t default_uid() const { return uid_; }
  uint32_t default_gid() const { return gid_; }
  // The longest name in bytes: the program's longest component, at most 255.
  size_t max_name_length();

  // The first buffer for security descriptors: the largest this mount needed.
  size_t security_buffer_size() const { return security_size_.load(); }
  void note_security_size(size_t needed);

  // Counts the callbacks that may change the security of a file through
  // another handle than the one they are called on (OpenFile::kept_security).
  // Each counts at its start and at its end, so that what was read while one
  // ran is not kept.
  uint64_t security_changes() const { return security_changes_.load(); }
  void note_security_change() { security_changes_.fetch_add(1); }

  Inodes& inodes() { return inodes_; }
  // A rename of the program's succeeded.
  void Moved(const std::u16string& from, const std::u16string& to, bool directory);

  // Open files the kernel holds. A handle's file is closed (Cleanup and
  // CloseFile) once it is released and no request uses it any more; at the
  // end of the mount every file still held is closed.
  KernelHandle* Keep(uint64_t ino, std::unique_ptr<OpenFile> file);
  void Release(KernelHandle* handle, std::optional<Requester> closer);

 private:
  Mount(DOKAN_OPTIONS* options, const DOKAN_OPERATIONS& operations, std::string path);

  int Serve();
  int Start();
  void Worker();
  // Receives one request: its size, 0 at the end of the mount, or -errno.
  static int Receive(fuse_session* session, fuse_buf* buffer);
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

  std::once_flag name_length_once_;
  size_t max_name_length_ = 0;
  std::atomic<size_t> security_size_;
  std::atomic<uint64_t> security_changes_{0};

  fuse_session* session_ = nullptr;
  std::vector<std::thread> workers_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool serving_ = false;              // Mounted may be called, and removal may end it
  std::atomic<bool> ending_{false};  // the workers are to end; set under mu_
  bool done_ = false;                 // unmounted and every open file closed

  Inodes inodes_;
  std::mutex handles_mu_;
  std::unordered_map<KernelHandle*, std::unique_ptr<KernelHandle>> handles_;
};

}  // namespace dokan1
