/*
 * Turns file system calls into base::Error and base::Result values, for temporary files, copies,
 * renames, program lookup and reading a child's output. Copying and draining read until the end of
 * the stream, which counts as success there. MakeParentDirs builds on FileExists and MkdirAll, and
 * canExec on LookPath.
 */
#include "libob/util/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "ioutil/replace_file.h"
#include "libob/util/random.h"
#include "libob/util/sys_error.h"
#include "libob/util/text.h"

namespace libob {
namespace {

constexpr int kRenameAttempts = 5;
constexpr base::Duration kRenamePause = base::kMillisecond * 10;
// Leaves room for one byte beyond the content, so 65,535 bytes fit.
constexpr size_t kMaxLine = 65536;

// "a/b/f" gives "a/b"; a bare "f" gives ".", so the result is never empty.
std::string Dir(std::string_view path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

// Closes fd on every way out.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Closes now and gives the close's error.
  base::Error Close(std::string_view name) {
    const int fd = fd_;
    // Cleared first, so the destructor does not close the number again; by then it may belong to
    // another file.
    fd_ = -1;
    return ::close(fd) == 0 ? base::Error() : LastSysError("close", std::string(name));
  }

 private:
  int fd_;
};

base::Error CopyBytes(int from, std::string_view from_name, int to, std::string_view to_name) {
  FdSource source(from, std::string(from_name));
  FdSink sink(to, std::string(to_name));
  std::vector<uint8_t> buffer(64 * 1024);
  for (;;) {
    base::Result<size_t> n = source.Read(buffer);
    if (!n.ok()) return n.error() == base::EndOfStream() ? base::Error() : n.error();
    TARN_RETURN_IF_ERROR(sink.Write(std::span<const uint8_t>(buffer).first(*n)).error());
  }
}

}  // namespace

base::Error MkdirAll(std::string_view dir, mode_t mode) { return ioutil::MkdirAll(dir, mode); }

namespace {

// Follows symbolic links. An execute bit for owner, group or others is enough, so the caller
// itself may still be refused.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

void SleepPause(base::Duration d) { std::this_thread::sleep_for(d.chrono()); }

base::Result<TempFile> OpenTempFile(std::string_view prefix, std::string_view suffix, mode_t mode) {
  if (prefix.empty()) return base::NewError("Prefix was an empty string");
  base::Result<base::Bytes> random = RandBytes(20);
  if (!random.ok()) return random.error();
  TempFile file;
  // 20 random bytes are 160 bits, which at 5 bits a character make exactly 32 characters without
  // padding.
  file.name = std::string(prefix) + "." + Base32StdEncode(*random) + std::string(suffix);
  file.fd =
      ioutil::Calls().open(file.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode == 0 ? 0600 : mode);
  // The name tried travels with the error.
  if (file.fd < 0) return base::Result<TempFile>(file, LastSysError("open", file.name));
  return file;
}

base::Error MakeParentDirs(logger::Logger& log, std::string_view path) {
  const std::string dir = Dir(path);
  base::Result<bool> exists = FileExists(dir);
  if (!exists.ok()) {
    log.Error("Can't see if parent dir %s exists", dir);
    return exists.error();
  }
  if (*exists) return {};
  if (base::Error err = MkdirAll(dir, 0700)) {
    log.Error("Can't make parent dir %s", dir);
    return err;
  }
  log.Debug("Created parent directory %s", dir);
  return {};
}

base::Result<bool> FileExists(std::string_view path) {
  struct stat st;
  const std::string p(path);
  // lstat looks at a link itself, so a dangling link exists. A path below a plain file fails with
  // ENOTDIR, which is an error and not absence.
  if (::lstat(p.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return base::Result<bool>(false, LastSysError("stat", p));
}

base::Error renameFile(logger::Logger& log, std::string_view from, std::string_view to, const Pause& pause) {
  base::Error err;
  for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
    // Pauses fall between attempts, so five failures make four pauses.
    if (attempt > 0) {
      log.Debug("Retrying failed os.Rename - %s", err);
      pause(kRenamePause);
    }
    err = ioutil::RenameOver(from, to);
    if (!err) return {};
  }
  return err;
}

base::Error copyFile(std::string_view from, std::string_view to) {
  const std::string src(from);
  const std::string dst(to);
  // The source is opened first, so a missing one leaves the target neither created nor truncated.
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return LastSysError("open", src);
  FdCloser in_closer(in);
  const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return LastSysError("open", dst);
  FdCloser out_closer(out);
  TARN_RETURN_IF_ERROR(CopyBytes(in, src, out, dst));
  if (::fsync(out) != 0) return LastSysError("sync", dst);
  // Closed by hand, since the destructor would drop the close's error; fsync has to come before,
  // while the descriptor is open.
  TARN_RETURN_IF_ERROR(out_closer.Close(dst));
  return in_closer.Close(src);
}

base::Result<std::string> LookPath(std::string_view file) {
  const std::string name(file);
  if (name.find_first_of("/\\") != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    return base::Error(std::make_shared<ioutil::ExecError>(name, "not an executable file"));
  }
  const char* path = std::getenv("PATH");
  for (std::string_view entry : SplitString(path == nullptr ? "" : path, ':')) {
    // An empty PATH entry means the current folder: "tool" becomes "./tool".
    const std::string candidate = (entry.empty() ? std::string(".") : std::string(entry)) + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return base::Error(std::make_shared<ioutil::ExecError>(name, "executable file not found in $PATH"));
}

base::Error canExec(std::string_view path) {
  std::string p(path);
  // "tool" becomes "tool/", which LookPath checks in place instead of searching PATH; with the
  // trailing slash a regular file does not match.
  if (p.find_first_of(":\\/") == std::string::npos) p += "/";
  return LookPath(p).error();
}

// The unfinished line is carried over between reads, so a line may arrive in pieces. The view
// given to the sink is valid only during that call, as the text is then cleared. After a read
// error the unfinished line is dropped; at the end of the stream it is delivered.
base::Error DrainPipe(ByteSource& source, const std::function<void(std::string_view)>& sink) {
  std::string line;
  std::vector<uint8_t> buffer(4096);
  auto emit = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    sink(line);
    line.clear();
  };
  for (;;) {
    base::Result<size_t> n = source.Read(buffer);
    if (!n.ok()) {
      if (n.error() != base::EndOfStream()) return n.error();
      if (!line.empty()) emit();
      return {};
    }
    for (size_t i = 0; i < *n; ++i) {
      if (buffer[i] == '\n') {
        emit();
        continue;
      }
      // With 65,535 bytes held, one more would make 65,536 and is refused; a carriage return
      // counts.
      if (line.size() + 1 >= kMaxLine) return base::NewError("line too long");
      line += static_cast<char>(buffer[i]);
    }
  }
}

}  // namespace libob
