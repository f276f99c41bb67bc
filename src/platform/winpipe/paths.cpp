#include "platform/winpipe/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "base/format.h"
#include "ioutil/own_folder.h"

namespace winpipe {
namespace {

constexpr std::string_view kLocalPrefix = "\\\\.\\";
constexpr std::string_view kPipeFolder = "pipe\\";
// Room left in a socket path for "/" and the longest instance socket name.
constexpr size_t kSocketNameRoom = 48;
// The longest whole pipe name the system takes, prefix included.
constexpr size_t kMaxPipeName = 256;

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A file name for a pipe name: letters, digits, '-', '_' and inner '.' stay;
// every other byte becomes %XX, so no name can climb out of the folder.
// The folder name of a pipe whose escaped name would not fit in a socket
// path: a 64-bit FNV-1a digest of the name. An escaped name never holds '=',
// so the two kinds of folder names never meet.
std::string DigestName(std::string_view name) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : name) h = (h ^ c) * 0x100000001b3ull;
  return base::Format("=%016x", h);
}

std::string EscapeName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || (c == '.' && i > 0);
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      base::AppendFormat(out, "%%%02X", static_cast<unsigned>(c));
    }
  }
  return out;
}

bool IsPrivateFolder(const std::string& path) {
  return !ioutil::CheckOwnFolder(path, ioutil::kOthersAny, ioutil::Links::kRefuse);
}

// A folder (its link followed) that only this user can add to or rename in.
bool IsOwnFolder(const std::string& path) { return !ioutil::CheckOwnFolder(path, ioutil::kOthersWrite); }

std::string AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : "";
}

std::string HomeFolder() {
  std::string home = AbsoluteEnv("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return "";
  }
  return found->pw_dir;
}

// $XDG_CACHE_HOME, else .cache in the home folder, made 0700 when missing;
// empty when there is none that is this user's own.
std::string CacheFolder() {
  std::string cache = AbsoluteEnv("XDG_CACHE_HOME");
  if (cache.empty()) {
    const std::string home = HomeFolder();
    if (home.empty()) return "";
    cache = home + "/.cache";
  }
  mkdir(cache.c_str(), 0700);
  return IsOwnFolder(cache) ? cache : "";
}

// The private runtime folder when there is one, else the cache folder: both
// are the user's own, so no other user can make the pipes' folder first.
std::string ChooseRuntimeFolder() {
  const std::string xdg = AbsoluteEnv("XDG_RUNTIME_DIR");
  if (!xdg.empty() && IsPrivateFolder(xdg)) return xdg + "/tarn-pipes";
  const std::string cache = CacheFolder();
  return cache.empty() ? "" : cache + "/tarn-pipes";
}

int OpenLock(const std::string& folder, int flags) {
  return open((folder + "/lock").c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
}

struct flock WholeFileLock(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

// Instance sockets left behind by a process that served the pipe before.
void RemoveStaleSockets(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.starts_with("i-") || name.starts_with("c-")) unlink((folder + "/" + entry->d_name).c_str());
  }
  closedir(dir);
}

// Locks the pipe's lock file; -1 when another process holds it. A lock taken
// on a file that its last holder removed meanwhile is retried on the new one.
int LockPipe(const std::string& folder) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = OpenLock(folder, O_RDWR | O_CREAT);
    if (fd < 0) return -1;
    struct flock lock = WholeFileLock(F_WRLCK);
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      close(fd);
      return -1;
    }
    struct stat held, named;
    if (fstat(fd, &held) == 0 && lstat((folder + "/lock").c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
      return fd;
    }
    close(fd);
  }
  return -1;
}

struct Hold {
  int lock_fd;
  int count;
};

struct Holds {
  std::mutex mu;
  std::map<std::string, Hold> by_folder;
};

Holds& ProcessHolds() {
  static Holds* holds = new Holds;
  return *holds;
}

}  // namespace

const std::string& RuntimeFolder() {
  static const std::string* folder = [] {
    std::string path = ChooseRuntimeFolder();
    if (path.empty()) return new std::string;
    mkdir(path.c_str(), 0700);
    return new std::string(IsPrivateFolder(path) ? path : "");
  }();
  return *folder;
}

bool PipeFolder(std::string_view name, std::string* folder) {
  if (!name.starts_with(kLocalPrefix) || name.size() > kMaxPipeName) return false;
  name.remove_prefix(kLocalPrefix.size());
  if (name.size() <= kPipeFolder.size() || !EqualFoldAscii(name.substr(0, kPipeFolder.size()), kPipeFolder)) {
    return false;
  }
  name.remove_prefix(kPipeFolder.size());
  if (name.find('\0') != std::string_view::npos) return false;
  const std::string& runtime = RuntimeFolder();
  std::string path = runtime + "/" + EscapeName(name);
  if (path.size() + kSocketNameRoom > sizeof(sockaddr_un::sun_path)) path = runtime + "/" + DigestName(name);
  if (path.size() + kSocketNameRoom > sizeof(sockaddr_un::sun_path)) return false;
  *folder = std::move(path);
  return true;
}

ErrorNumber EnsurePrivateFolder(const std::string& folder) {
  if (RuntimeFolder().empty()) return kErrorAccessDenied;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return kErrorAccessDenied;
  return IsPrivateFolder(folder) ? kErrorSuccess : kErrorAccessDenied;
}

bool PipeExists(const std::string& folder) {
  int fd = OpenLock(folder, O_RDONLY);
  if (fd < 0) return false;
  struct flock lock = WholeFileLock(F_WRLCK);
  const bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  close(fd);
  return held;
}

ErrorNumber AcquirePipe(const std::string& folder, bool first) {
  Holds& holds = ProcessHolds();
  std::lock_guard guard(holds.mu);
  auto it = holds.by_folder.find(folder);
  if (it != holds.by_folder.end()) {
    if (first) return kErrorAccessDenied;
    ++it->second.count;
    return kErrorSuccess;
  }
  if (ErrorNumber err = EnsurePrivateFolder(folder)) return err;
  int fd = LockPipe(folder);
  if (fd < 0) return kErrorAccessDenied;
  RemoveStaleSockets(folder);
  holds.by_folder.emplace(folder, Hold{fd, 1});
  return kErrorSuccess;
}

void ReleasePipe(const std::string& folder) {
  Holds& holds = ProcessHolds();
  std::lock_guard guard(holds.mu);
  auto it = holds.by_folder.find(folder);
  if (it == holds.by_folder.end() || --it->second.count > 0) return;
  // Removed while still locked, so a new server never locks a dead file.
  unlink((folder + "/lock").c_str());
  close(it->second.lock_fd);
  holds.by_folder.erase(it);
  rmdir(folder.c_str());
}

std::string NewSocketPath(const std::string& folder, char kind) {
  static std::atomic<uint64_t> counter{0};
  return base::Format("%s/%c-%d-%d", folder, kind, static_cast<int>(getpid()), ++counter);
}

}  // namespace winpipe
