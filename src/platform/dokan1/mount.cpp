#include "platform/dokan1/mount.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/dokan1/fuse_api.h"
#include "platform/dokan1/fuse_operations.h"
#include "platform/dokan1/mount_point.h"
#include "platform/dokan1/program.h"

namespace dokan1 {
namespace {

// Serving threads when the program names no number: one per core, so that
// requests of many callers run side by side, and never fewer than five.
constexpr unsigned kMinThreadCount = 5;
constexpr unsigned kMaxDefaultThreadCount = 64;
constexpr uint32_t kDefaultBlockSize = 4096;
// Linux's longest name; longer ones break every tool that keeps names in
// NAME_MAX buffers.
constexpr size_t kLinuxNameMax = 255;
// Enough for an owner, a group and a few access entries.
constexpr size_t kFirstSecurityBuffer = 64;
constexpr const char* kFuseDevice = "/dev/fuse";

// The mount whose callbacks the current thread runs, if any: such a thread
// must not wait for its own mount to end.
thread_local const Mount* serving_thread_of = nullptr;

bool FuseDeviceExists() {
  struct stat st;
  return stat(kFuseDevice, &st) == 0 && S_ISCHR(st.st_mode);
}

uint16_t DefaultThreadCount() {
  return static_cast<uint16_t>(
      std::clamp(std::thread::hardware_concurrency(), kMinThreadCount, kMaxDefaultThreadCount));
}

// A receive buffer, freed however its worker ends.
struct ReceiveBuffer {
  ~ReceiveBuffer() { std::free(buf.mem); }
  fuse_buf buf = {};
};

}  // namespace

int Mount::Main(DOKAN_OPTIONS* options, DOKAN_OPERATIONS* operations) {
  if (options == nullptr || operations == nullptr) return DOKAN_ERROR;
  if (options->Version != DOKAN_VERSION) return DOKAN_VERSION_ERROR;
  const std::optional<std::string> lexical = LexicalMountPoint(options->MountPoint);
  if (!lexical) return DOKAN_DRIVE_LETTER_ERROR;
  std::string resolved;
  if (int err = ResolveMountPoint(*lexical, &resolved); err != DOKAN_SUCCESS) return err;
  if (!FuseDeviceExists()) return DOKAN_DRIVER_INSTALL_ERROR;

  std::shared_ptr<Mount> mount(new Mount(options, *operations, resolved));
  if (!MountTable::Get().Claim(resolved, *lexical, mount)) return DOKAN_MOUNT_POINT_ERROR;
  const int result = mount->Serve();
  MountTable::Get().Release(mount.get());  // when serving failed to start
  return result;
}

bool Mount::Remove(const char16_t* mount_point) {
  const std::optional<std::string> path = LexicalMountPoint(mount_point);
  if (!path) return false;
  std::shared_ptr<Mount> mount = MountTable::Get().Find(*path);
  // None of ours: perhaps the remains of a process that died serving it.
  if (mount == nullptr) return DetachOurDeadMount(*path);
  return mount->RemoveFromOutside();
}

Mount::Mount(DOKAN_OPTIONS* options, const DOKAN_OPERATIONS& operations, std::string path)
    : options_(options),
      operations_(operations),
      path_(std::move(path)),
      uid_(geteuid()),
      gid_(getegid()),
      security_size_(kFirstSecurityBuffer) {}

Mount::~Mount() = default;

uint32_t Mount::block_size() const {
  return options_->AllocationUnitSize != 0 ? options_->AllocationUnitSize : kDefaultBlockSize;
}

size_t Mount::max_name_length() {
  std::call_once(name_length_once_, [&] {
    const uint32_t program = Program(*this, std::nullopt).MaxComponentLength();
    max_name_length_ = program != 0 ? std::min<size_t>(program, kLinuxNameMax) : kLinuxNameMax;
  });
  return max_name_length_;
}

void Mount::note_security_size(size_t needed) {
  size_t seen = security_size_.load();
  while (needed > seen && !security_size_.compare_exchange_weak(seen, needed)) {
  }
}

void Mount::Moved(const std::u16string& from, const std::u16string& to, bool directory) {
  inodes_.Moved(from, to, directory);
}

KernelHandle* Mount::Keep(uint64_t ino, std::unique_ptr<OpenFile> file) {
  // The last holder closes the file: normally the release, but a request
  // that borrowed the file (Inodes::Borrow) may hold it a little longer.
  std::shared_ptr<OpenFile> shared(file.release(), [this](OpenFile* f) {
    Program(*this, f->closer).Close(f);
    delete f;
  });
  inodes_.AddOpen(ino, shared);
  auto handle = std::make_unique<KernelHandle>(KernelHandle{ino, std::move(shared), {}});
  KernelHandle* raw = handle.get();
  std::lock_guard lock(handles_mu_);
  handles_[raw] = std::move(handle);
  return raw;
}

void Mount::Release(KernelHandle* handle, std::optional<Requester> closer) {
  std::unique_ptr<KernelHandle> gone;
  {
    std::lock_guard lock(handles_mu_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return;
    gone = std::move(it->second);
    handles_.erase(it);
  }
  gone->file->closer = closer;
  inodes_.RemoveOpen(gone->ino, gone->file.get());
}

int Mount::Serve() {
  if (int err = Start(); err != DOKAN_SUCCESS) return err;
  {
    std::lock_guard lock(mu_);
    serving_ = true;
  }
  serving_thread_of = this;
  CallMounted(operations_.Mounted);
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ending_.load(); });
  }
  Stop();
  CallMounted(operations_.Unmounted);
  serving_thread_of = nullptr;
  // Free the mount point before anyone waiting for the end goes on to use it.
  MountTable::Get().Release(this);
  {
    std::lock_guard lock(mu_);
    serving_ = false;
    done_ = true;
  }
  cv_.notify_all();
  return DOKAN_SUCCESS;
}

int Mount::Start() {
  std::string options = std::string("fsname=") + kFileSystemName + ",subtype=" + kFileSystemName;
  if (other_users()) options += ",allow_other";
  const char* argv[] = {"dokan1", "-o", options.c_str()};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  session_ = fuse_session_new(&args, &FuseOperations(), sizeof(fuse_lowlevel_ops), this);
  fuse_opt_free_args(&args);
  if (session_ == nullptr) return DOKAN_START_ERROR;
  if (fuse_session_mount(session_, path_.c_str()) != 0) {
    fuse_session_destroy(session_);
    session_ = nullptr;
    return DOKAN_MOUNT_ERROR;
  }
  const uint16_t threads =
      options_->ThreadCount != 0 ? options_->ThreadCount : DefaultThreadCount();
  try {
    for (uint16_t i = 0; i < threads; ++i) workers_.emplace_back([this] { Worker(); });
  } catch (const std::system_error&) {
    End();
    Stop();
    return DOKAN_START_ERROR;
  }
  return DOKAN_SUCCESS;
}

void Mount::Worker() {
  serving_thread_of = this;
  // A worker can be cancelled only while it waits for a request: whatever it
  // has received it answers, and no program callback is ever cut short.
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  ReceiveBuffer buffer;
  while (!ending_.load()) {
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    const int received = Receive(session_, &buffer.buf);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    if (received > 0) {
      fuse_session_process_buf(session_, &buffer.buf);
      continue;
    }
    // -EAGAIN: the end has come and the device no longer blocks. 0: the
    // kernel ended the mount (an unmount from outside).
    if (received != -EAGAIN) break;
  }
  // Requests already queued (the releases of handles that programs closed
  // before the end) are still answered, so nothing they hold is left behind.
  while (ending_.load() && ServeOne(session_, &buffer.buf) > 0) {
  }
  End();
}

int Mount::Receive(fuse_session* session, fuse_buf* buffer) {
  int received;
  do {
    received = fuse_session_receive_buf(session, buffer);
  } while (received == -EINTR);
  return received;
}

int Mount::ServeOne(fuse_session* session, fuse_buf* buffer) {
  const int received = Receive(session, buffer);
  if (received > 0) fuse_session_process_buf(session, buffer);
  return received;
}

void Mount::End() {
  {
    std::lock_guard lock(mu_);
    if (ending_.load()) return;
    // From now on the device does not block: queued requests are answered,
    // and a worker that finds none ends.
    const int device = fuse_session_fd(session_);
    fcntl(device, F_SETFL, fcntl(device, F_GETFL) | O_NONBLOCK);
    ending_.store(true);
  }
  cv_.notify_all();
}

bool Mount::RemoveFromOutside() {
  {
    std::lock_guard lock(mu_);
    if (!serving_) return false;
  }
  End();
  if (serving_thread_of == this) return true;
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return done_; });
  return true;
}

void Mount::Stop() {
  // Workers still waiting for a request wait in vain: the wait ends by
  // cancellation (the only point at which a worker can be cancelled).
  for (std::thread& worker : workers_) pthread_cancel(worker.native_handle());
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  // Takes the mount out of the file-system tree; closing the device then ends
  // every request still open in the kernel.
  fuse_session_unmount(session_);
  CloseLeftovers();
  fuse_session_destroy(session_);
  session_ = nullptr;
}

void Mount::CloseLeftovers() {
  std::unordered_map<KernelHandle*, std::unique_ptr<KernelHandle>> left;
  {
    std::lock_guard lock(handles_mu_);
    left.swap(handles_);
  }
  for (auto& [raw, handle] : left) inodes_.RemoveOpen(handle->ino, handle->file.get());
  // Destroying the handles closes their files.
}

void Mount::CallMounted(NTSTATUS (*callback)(DOKAN_FILE_INFO*)) {
  if (callback == nullptr) return;
  Call call(options_, nullptr, std::nullopt);
  callback(call.info());
}

}  // namespace dokan1
