#include "ioutil/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>

#include "base/format.h"
#include "base/result.h"
#include "ioutil/errors.h"
#include "ioutil/path.h"

namespace ioutil::internal {
namespace {

constexpr int kMaxNameAttempts = 100;

// A hidden name beside the target, unique within the process.
std::string TempName(const std::string& path) {
  static std::atomic<uint64_t> counter{0};
  return base::Format("%s/.%s.tmp-%d-%d", Dir(path), Base(path), ::getpid(), counter.fetch_add(1));
}

// The permission bits of an existing regular file at path.
std::optional<mode_t> ExistingMode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_mode & 07777;
}

// A directory sync makes the rename itself durable. It is best effort: the
// file's data is synced already, so without it a crash can only bring back the
// old file whole.
void SyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// The temporary file: closed and removed unless it was renamed into place.
class TempFile {
 public:
  TempFile(const ReplaceCalls& calls, std::string name, int fd) : calls_(calls), name_(std::move(name)), fd_(fd) {}
  ~TempFile() {
    if (fd_ >= 0) calls_.close(fd_);
    if (!renamed_) ::unlink(name_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // The descriptor is released whatever close answers.
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return calls_.close(fd);
  }
  void MarkRenamed() { renamed_ = true; }

 private:
  const ReplaceCalls& calls_;
  std::string name_;
  int fd_;
  bool renamed_ = false;
};

base::Error WriteAll(const ReplaceCalls& calls, int fd, std::span<const uint8_t> data, const std::string& path) {
  while (!data.empty()) {
    const std::ptrdiff_t n = calls.write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Wrap(PathError("write", path, errno));
    if (n == 0) return base::Wrap(ShortWriteError());
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

const ReplaceCalls& SystemCalls() {
  static const ReplaceCalls* calls = new ReplaceCalls{
      .write = [](int fd, const uint8_t* data, size_t size) -> std::ptrdiff_t { return ::write(fd, data, size); },
      .fsync = [](int fd) { return ::fsync(fd); },
      .close = [](int fd) { return ::close(fd); },
      .rename = [](const char* from, const char* to) { return ::rename(from, to); },
  };
  return *calls;
}

base::Error ReplaceFile(std::string_view path_view, std::span<const uint8_t> data, uint32_t perm,
                        const ReplaceCalls& calls) {
  const std::string path(path_view);
  const std::optional<mode_t> existing = ExistingMode(path);

  std::string name;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    name = TempName(path);
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(perm));
    if (fd >= 0) break;
    if ((errno == EEXIST || errno == EINTR) && attempt < kMaxNameAttempts) continue;
    return base::Wrap(PathError("open", name, errno), base::Format("failed to open %q", path));
  }
  TempFile temp(calls, name, fd);

  if (existing && ::fchmod(temp.fd(), *existing) != 0) return base::Wrap(PathError("chmod", path, errno));
  TARN_RETURN_IF_ERROR(WriteAll(calls, temp.fd(), data, path));
  if (calls.fsync(temp.fd()) != 0) return base::Wrap(PathError("sync", path, errno));
  if (temp.Close() != 0) return base::Wrap(PathError("close", path, errno));
  if (calls.rename(temp.name().c_str(), path.c_str()) != 0) {
    return base::Wrap(LinkError("rename", temp.name(), path, errno),
                      base::Format("failed to rename %q to %q", temp.name(), path));
  }
  temp.MarkRenamed();
  SyncDir(Dir(path));
  return {};
}

}  // namespace ioutil::internal
