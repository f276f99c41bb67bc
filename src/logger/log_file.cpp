/*
 * Writes log lines to one file, renames that file aside once it passes a size or age limit, and
 * deletes the oldest renamed files in the background. A Write appends first and then may go
 * through RotateLocked, RenameAside and ReopenLocked to a new file at the same path; the methods
 * ending in Locked expect mu_ to be held. A descriptor survives a rename, so a failed rename or
 * reopen leaves the old one in use and sets a time for the next attempt. Warnings and deletions
 * run on the executor, counted under tasks_mu_, and the destructor waits for that count to reach
 * zero.
 */
#include "logger/log_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "base/format.h"
#include "base/time_format.h"
#include "ioutil/fs.h"
#include "logger/standard.h"
#include "platform/kernel32/console.h"

namespace logger {
namespace {

// Rotations within the same second would share a name; later ones move their
// end time forward a second at a time, at most this often.
constexpr int kMaxNameAttempts = 100;

base::Error SysError(std::string_view op, const std::string& path, int err) {
  return base::Errorf("%s %s: %s", op, path, std::strerror(err));
}

struct SplitPath {
  std::string folder;  // "" when the path has none
  std::string base;
};

SplitPath Split(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  // For "/app.log" the slash is at 0 and substr would give "", which means no folder, so the root
  // is named explicitly.
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool Digits(std::string_view s, size_t at, size_t n) {
  if (s.size() < at + n) return false;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Where a rotated-name time stamp starting at `at` can end: eight digits, T,
// six digits, then optionally a zone ("Z", or one of Z + - and four digits).
std::vector<size_t> StampEnds(std::string_view s, size_t at) {
  if (!Digits(s, at, 8) || s.size() <= at + 8 || s[at + 8] != 'T' || !Digits(s, at + 9, 6)) return {};
  const size_t bare = at + 15;
  // Both readings are kept because a minus is ambiguous: in 20170815T140827-20170816T091512 the
  // first stamp can end at 15, or at 20 with "-2017" taken as a zone. Only the rest of the name
  // tells which one fits.
  std::vector<size_t> ends = {bare};
  if (bare < s.size() && std::strchr("Z+-", s[bare]) != nullptr && Digits(s, bare + 1, 4)) ends.push_back(bare + 5);
  if (bare < s.size() && s[bare] == 'Z') ends.push_back(bare + 1);
  return ends;
}

// The first time stamp of a rotated name of `base`: base-STAMP-STAMP.
std::optional<std::string_view> RotatedStart(std::string_view name, std::string_view base) {
  if (!name.starts_with(base) || name.size() <= base.size() || name[base.size()] != '-') return std::nullopt;
  const size_t first = base.size() + 1;
  for (size_t end : StampEnds(name, first)) {
    if (end >= name.size() || name[end] != '-') continue;
    for (size_t last : StampEnds(name, end + 1)) {
      // The second stamp must reach the end of the name, so a name with a suffix such as .bak is
      // no match.
      if (last == name.size()) return name.substr(first, end - first);
    }
  }
  return std::nullopt;
}

// Renames `from` to `to` unless `to` exists (then EEXIST).
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag: check first.
  struct stat st;
  // lstat does not follow links, so a symbolic link at `to` counts as taken even when its target
  // is missing.
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Moves the current file aside under its rotated name; gives that name.
base::Result<std::string> RenameAside(const std::string& path, base::Time start, base::Time end) {
  const std::string start_text = base::FormatTime(start, kRotatedTimeLayout);
  for (int i = 0; i < kMaxNameAttempts; ++i) {
    std::string name =
        base::Format("%s-%s-%s", path, start_text, base::FormatTime(end + base::kSecond * i, kRotatedTimeLayout));
    int err = RenameNoReplace(path, name);
    if (err == 0) return name;
    if (err != EEXIST) return SysError("rename", path, err);
  }
  return base::Errorf("rename %s: no free rotated name", path);
}

// Logs a warning from a task of its own (never under the writer's lock).
void Warn(const std::string& text) { New("logger")->Warning("%s", text); }

}  // namespace

base::Result<bool> FileExists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  // Only ENOENT counts as missing. A parent that is a plain file gives ENOTDIR, which is returned
  // as an error.
  if (errno == ENOENT) return false;
  return base::Result<bool>(false, SysError("stat", path, errno));
}

base::Error MakeParentDirs(const std::string& path) {
  const std::string folder = Split(path).folder;
  if (folder.empty()) return {};
  base::Result<bool> exists = FileExists(folder);
  if (!exists.ok()) return exists.error();
  if (*exists) return {};
  return ioutil::MkdirAll(folder, 0700);
}

base::Result<int> OpenLogFile(const std::string& path) {
  TARN_RETURN_IF_ERROR(MakeParentDirs(path));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return SysError("open", path, errno);
  return fd;
}

base::Result<std::vector<std::string>> ScanOldLogFiles(const std::string& path) {
  const SplitPath split = Split(path);
  const std::string folder = split.folder.empty() ? "." : split.folder;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return SysError("open", folder, errno);

  struct Found {
    base::Time start;
    std::string name;
  };
  std::vector<Found> found;
  // readdir returns null both at the end and on an error, and only errno tells them apart.
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    std::optional<std::string_view> stamp = RotatedStart(name, split.base);
    if (!stamp) continue;
    base::Result<base::Time> start = base::ParseTime(kRotatedTimeLayout, *stamp);
    if (!start.ok()) {
      base::Result<base::Time> local = base::ParseTime(kRotatedTimeLayoutNoZone, *stamp);
      // A name of the right shape with an impossible date, such as month 13, fails the whole scan,
      // so DeleteOldLogFiles then removes nothing.
      if (!local.ok()) return base::NewError(start.error().Message() + " | " + local.error().Message());
      start = local;
    }
    // `stamp` is a view into `name`, so the parsing has to be finished before `name` is moved.
    found.push_back({*start, std::move(name)});
  }
  if (errno != 0) return SysError("read", folder, errno);
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    // Files rotated within one second can share a start; their names then differ in the end time,
    // which decides.
    return a.start != b.start ? a.start < b.start : a.name < b.name;
  });
  std::vector<std::string> paths;
  for (const Found& f : found) paths.push_back(Join(split.folder, f.name));
  return paths;
}

base::Error DeleteOldLogFiles(const LogFileConfig& config) {
  TARN_ASSIGN_OR_RETURN(std::vector<std::string> old, ScanOldLogFiles(config.Path));
  // The current file takes one place: with four rotated files and MaxKeepFiles 3, 4 + 1 - 3 = 2
  // are deleted. MaxKeepFiles must be at least 1, which keeps the index below old.size().
  const int64_t excess = static_cast<int64_t>(old.size()) + 1 - config.MaxKeepFiles;
  base::Error first;
  for (int64_t i = 0; i < excess; ++i) {
    // Deletion tasks may overlap; a file another one removed is gone as wanted.
    if (::unlink(old[i].c_str()) != 0 && errno != ENOENT && !first) first = SysError("remove", old[i], errno);
  }
  return first;
}

LogFileWriter::LogFileWriter(std::function<base::Time()> now, bool redirect_stderr)
    : now_(std::move(now)), redirect_stderr_(redirect_stderr) {}

LogFileWriter::~LogFileWriter() {
  WaitForBackgroundTasks();
  (void)Close();
}

base::Error LogFileWriter::Configure(LogFileConfig config) {
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  reopen_pending_ = false;
  retry_after_ = base::Time();
  config_ = std::move(config);
  return OpenLocked(now_());
}

base::Error LogFileWriter::OpenLocked(base::Time now) {
  // Members change only after both open and fstat have succeeded, so on failure an earlier
  // descriptor stays in use.
  TARN_ASSIGN_OR_RETURN(int fd, OpenLogFile(config_.Path));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // The error is built before close, which may overwrite errno.
    base::Error err = SysError("stat", config_.Path, errno);
    ::close(fd);
    return err;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  current_size_ = st.st_size;
  current_start_ = now;
  reopen_pending_ = false;
  if (redirect_stderr_) kernel32::SetStdHandle(kernel32::STD_ERROR_HANDLE, kernel32::HandleFromFd(fd_));
  return {};
}

base::Error LogFileWriter::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  if (reopen_pending_) {
    base::Time now = now_();
    if (now >= retry_after_) ReopenLocked(now);
  }
  if (fd_ < 0) return base::Errorf("write %s: log file is not open", config_.Path);
  TARN_RETURN_IF_ERROR(logging::FdWriter(fd_).Write(data));
  // A file already renamed aside rotates no further.
  if (reopen_pending_) return {};

  bool rotate = false;
  if (config_.MaxSize > 0) {
    current_size_ += static_cast<int64_t>(data.size());
    rotate = current_size_ > config_.MaxSize;
  }
  std::optional<base::Time> now;
  if (config_.MaxAge != base::Duration() && !rotate) {
    now = now_();
    rotate = *now - current_start_ > config_.MaxAge;
  }
  if (!rotate) return {};
  if (!now) now = now_();
  // After a failed rename the size or age is still past its limit, so later lines ask for a
  // rotation again; retry_after_ holds them back.
  if (*now >= retry_after_) RotateLocked(*now);
  return {};
}

void LogFileWriter::RotateLocked(base::Time now) {
  base::Result<std::string> renamed = RenameAside(config_.Path, current_start_, now);
  if (!renamed.ok()) {
    // Keep writing where we are; try again later.
    retry_after_ = now + kRetryDelay;
    std::string text = "Rotation of the log file failed: " + renamed.error().Message();
    // mu_ is held here and is not recursive: logging inline would block for good if the log's
    // backend leads back to this writer.
    StartTask([text] { Warn(text); });
    return;
  }
  if (config_.MaxKeepFiles > 0) {
    // The task gets a copy of the configuration because it runs without mu_, while Configure may
    // replace config_.
    StartTask([config = config_] {
      if (base::Error err = DeleteOldLogFiles(config)) Warn("Deletion of old log files failed: " + err.Message());
    });
  }
  ReopenLocked(now);
}

void LogFileWriter::ReopenLocked(base::Time now) {
  base::Error err = OpenLocked(now);
  if (!err) return;
  // Until a new file opens, lines go on into the one just renamed aside.
  reopen_pending_ = true;
  retry_after_ = now + kRetryDelay;
  std::string text = "Reopening the log file failed: " + err.Message();
  StartTask([text] { Warn(text); });
}

base::Error LogFileWriter::Close() {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return {};
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 ? base::Error() : SysError("close", config_.Path, errno);
}

void LogFileWriter::StartTask(std::function<void()> task) {
  {
    std::lock_guard lock(tasks_mu_);
    // Counted before Submit, so that a waiter cannot see zero while a task is on its way.
    ++tasks_running_;
  }
  auto done = [this] {
    std::lock_guard lock(tasks_mu_);
    // Notifying under the lock keeps a waiter in the destructor from going on to destroy the
    // condition variable during the call.
    if (--tasks_running_ == 0) tasks_done_.notify_all();
  };
  if (!executor_.Submit([task = std::move(task), done] {
        task();
        done();
      })) {
    // When the executor refuses the task, the count is taken back here; otherwise
    // WaitForBackgroundTasks would not return.
    done();
  }
}

void LogFileWriter::WaitForBackgroundTasks() {
  std::unique_lock lock(tasks_mu_);
  tasks_done_.wait(lock, [this] { return tasks_running_ == 0; });
}

}  // namespace logger
