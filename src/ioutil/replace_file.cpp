/*
 * Puts new content in a temporary file and renames it over the target once it is complete. Begin
 * and BeginAt open that file and hand it to Adopt, which makes the Replacement; Write then fills
 * it, Finish flushes and closes, Install renames, and Commit adds the folder's sync. fd_ and done_
 * carry the state: they tell the destructor whether to close the descriptor and remove the
 * temporary file, so an early return cleans up by itself. A Replacement keeps a pointer to its
 * FileCalls, which therefore has to outlive it.
 */
#include "ioutil/replace_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

#include "base/format.h"
#include "ioutil/errors.h"
#include "ioutil/path.h"
#include "ioutil/sync_group.h"

namespace ioutil {
namespace {

// Bounds the retries after a taken name or an interrupted open: attempt 100 no longer continues,
// which makes 101 tries at most.
constexpr int kMaxNameAttempts = 100;

std::atomic<const FileCalls*> installed{nullptr};

// A hidden name beside the target, unique within the process. The process
// ID is asked once: a forked child that names files as its parent does
// meets them at the exclusive create and takes the next name.
std::string TempName(const std::string& path) {
  // For the target "d/f" in process 42 the names are "d/.f.tmp-42-0", "d/.f.tmp-42-1" and so on.
  static std::atomic<uint64_t> counter{0};
  static const pid_t pid = ::getpid();
  return base::Format("%s/.%s.tmp-%d-%d", Dir(path), Base(path), pid, counter.fetch_add(1));
}

// The permission bits of an existing regular file at path.
std::optional<mode_t> ExistingMode(const std::string& path) {
  struct stat st;
  // A missing target, or one that is no regular file, gives none, and the bits from open stay.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_mode & 07777;
}

// The bits the rule asks for beyond what open gave, if any.
std::optional<mode_t> ModeToSet(const std::string& target, uint32_t perm, Perm rule) {
  // With perm 0666 and umask 022 open gives 0644: kUmask leaves that, kExact sets 0666, and
  // kKeepExisting sets 0600 if the target had that.
  switch (rule) {
    case Perm::kKeepExisting: return ExistingMode(target);
    case Perm::kExact: return static_cast<mode_t>(perm);
    case Perm::kUmask: return std::nullopt;
  }
  return std::nullopt;
}

base::Error RenameOnly(const std::string& from, const std::string& to, const FileCalls& calls) {
  if (calls.rename(from.c_str(), to.c_str()) != 0) {
    return base::Wrap(LinkError("rename", from, to, errno), base::Format("failed to rename %q to %q", from, to));
  }
  return {};
}

}  // namespace

base::Error SyncFolder(const std::string& dir, const FileCalls& calls) {
  // Below a group the group's sync makes the names last.
  if (NoteDeferredWrite(dir + "/")) return {};
  const int fd = calls.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return base::Wrap(PathError("open", dir, errno));
  // EINVAL: a file system that cannot sync folders, which has nothing to wait for.
  const bool synced = calls.fsync(fd) == 0 || errno == EINVAL;
  // Saved before close, which may change errno.
  const int syncErrno = errno;
  (void)calls.close(fd);
  if (!synced) return base::Wrap(PathError("sync", dir, syncErrno));
  return {};
}

const FileCalls& SystemCalls() {
  // Never freed, so it can still be used while other statics are destroyed.
  static const FileCalls* calls = new FileCalls{
      .open = [](const char* path, int flags, uint32_t mode) { return ::open(path, flags, static_cast<mode_t>(mode)); },
      .write = [](int fd, const uint8_t* data, size_t size) -> std::ptrdiff_t { return ::write(fd, data, size); },
      .fsync = [](int fd) { return ::fsync(fd); },
      .close = [](int fd) { return ::close(fd); },
      .rename = [](const char* from, const char* to) { return ::rename(from, to); },
      .syncfs = [](int fd) { return ::syncfs(fd); },
      .remove = [](const char* path, bool dir) {
        if (dir) {
          if (::rmdir(path) == 0) return 0;
          // No directory after all: a file goes as one.
          return errno == ENOTDIR ? ::unlink(path) : -1;
        }
        if (::unlink(path) == 0) return 0;
        // For a file in a protected folder unlink may say EACCES and rmdir ENOTDIR, and EACCES is
        // the one to report; for a folder with entries rmdir's ENOTEMPTY stands.
        const int unlinkErrno = errno;
        if (::rmdir(path) == 0) return 0;
        // rmdir's answer says more, unless the path is no directory at all.
        if (errno == ENOTDIR) errno = unlinkErrno;
        return -1;
      },
      .inMemory = [](const char* path) {
        struct statfs fs;
        return ::statfs(path, &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
      },
  };
  return *calls;
}

const FileCalls& Calls() {
  const FileCalls* calls = installed.load();
  return calls != nullptr ? *calls : SystemCalls();
}

// Stores the pointer alone, so the table has to live until another is installed.
const FileCalls* internal::SetCalls(const FileCalls* calls) { return installed.exchange(calls); }

Replacement::Replacement(const FileCalls& calls, std::string temp, std::string target, int fd)
    : calls_(&calls), temp_(std::move(temp)), target_(std::move(target)), fd_(fd) {}

Replacement::Replacement(Replacement&& other) noexcept
    : calls_(other.calls_),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      fd_(other.fd_),
      done_(other.done_) {
  // The moved-from object must neither close the descriptor nor remove the file, which now belong
  // to the new one.
  other.fd_ = -1;
  other.done_ = true;
}

Replacement::~Replacement() {
  if (fd_ >= 0) calls_->close(fd_);
  if (!done_) ::unlink(temp_.c_str());
}

base::Result<Replacement> Replacement::Begin(std::string_view target_view, uint32_t perm, Perm rule,
                                             const FileCalls& calls) {
  const std::string target(target_view);
  std::string name;
  int fd = -1;
  for (int attempt = 0;; ++attempt) {
    name = TempName(target);
    fd = calls.open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, perm);
    if (fd >= 0) break;
    if ((errno == EEXIST || errno == EINTR) && attempt < kMaxNameAttempts) continue;
    return base::Wrap(PathError("open", name, errno), base::Format("failed to open %q", target));
  }
  return Adopt(fd, name, target, perm, rule, calls);
}

base::Result<Replacement> Replacement::BeginAt(std::string_view temp_view, std::string_view target_view,
                                               uint32_t perm, Perm rule, const FileCalls& calls) {
  const std::string temp(temp_view);
  const int fd = calls.open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
  if (fd < 0) return base::Wrap(PathError("open", temp, errno), base::Format("failed to open %q", target_view));
  return Adopt(fd, temp, target_view, perm, rule, calls);
}

base::Result<Replacement> Replacement::Adopt(int fd, std::string_view temp, std::string_view target_view,
                                             uint32_t perm, Perm rule, const FileCalls& calls) {
  const std::string target(target_view);
  // Built before fchmod, so that a failure there closes the descriptor and removes the temporary
  // file through the destructor.
  Replacement r(calls, std::string(temp), target, fd);
  const std::optional<mode_t> mode = ModeToSet(target, perm, rule);
  if (mode && ::fchmod(fd, *mode) != 0) return base::Wrap(PathError("chmod", target, errno));
  return r;
}

base::Error Replacement::Write(std::span<const uint8_t> data) {
  if (fd_ < 0) return base::Wrap(PathError("write", target_, EBADF));
  while (!data.empty()) {
    // A write may take less than asked: of 10 bytes with 4 taken, the next round offers the other
    // 6. Zero taken is an error, as the loop might otherwise not end.
    const std::ptrdiff_t n = calls_->write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Wrap(PathError("write", target_, errno));
    if (n == 0) return base::Wrap(ShortWriteError());
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

base::Error Replacement::Finish() {
  // Already finished, so Install can call this again after an explicit Finish.
  if (fd_ < 0) return {};
  // Noted where the data is now; Install moves the note with the name.
  if (!NoteDeferredWrite(temp_) && calls_->fsync(fd_) != 0) return base::Wrap(PathError("sync", target_, errno));
  // The descriptor is released whatever close answers.
  const int fd = fd_;
  fd_ = -1;
  if (calls_->close(fd) != 0) return base::Wrap(PathError("close", target_, errno));
  return {};
}

base::Error Replacement::Commit() {
  TARN_RETURN_IF_ERROR(Install());
  return SyncFolder(Dir(target_), *calls_);
}

base::Error Replacement::Keep() {
  TARN_RETURN_IF_ERROR(Finish());
  // From here the destructor leaves the file alone; the caller has to rename or remove it.
  done_ = true;
  return {};
}

// Offset and length 0 cover the whole file. The result is ignored, as it is the fsync in Finish
// that reports whether the data reached the disk.
void Replacement::StartFlush() {
#ifdef __linux__
  // A group's sync writes the data later, once for all of it.
  if (fd_ >= 0 && !Deferred(target_)) (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

base::Error Replacement::Install() {
  TARN_RETURN_IF_ERROR(Finish());
  TARN_RETURN_IF_ERROR(RenameOnly(temp_, target_, *calls_));
  // The temporary name is gone once the rename succeeds, so there is nothing left to unlink, and a
  // later failure to sync the folder leaves the new file in place.
  done_ = true;
  (void)NoteDeferredRename(temp_, target_);
  return {};
}

base::Error RenameOver(std::string_view from_view, std::string_view to_view, const FileCalls& calls) {
  const std::string to(to_view);
  const std::string from(from_view);
  TARN_RETURN_IF_ERROR(RenameOnly(from, to, calls));
  (void)NoteDeferredRename(from, to);
  return SyncFolder(Dir(to), calls);
}

base::Error ReplaceFile(std::string_view path, std::span<const uint8_t> data, uint32_t perm,
                        const FileCalls& calls) {
  TARN_ASSIGN_OR_RETURN(Replacement r, Replacement::Begin(path, perm, Perm::kKeepExisting, calls));
  // A failure here drops r, which removes the temporary file and leaves the target untouched.
  TARN_RETURN_IF_ERROR(r.Write(data));
  return r.Commit();
}

}  // namespace ioutil
