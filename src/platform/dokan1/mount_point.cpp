#include "platform/dokan1/mount_point.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/dokan1/dokan.h"
#include "platform/winapi/utf16.h"

namespace dokan1 {

std::optional<std::string> LexicalMountPoint(const char16_t* mount_point) {
  auto path = winapi::Utf8FromUtf16(winapi::Utf16View(mount_point));
  if (mount_point == nullptr || !path.ok() || !path->starts_with('/')) return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path->size()) {
    size_t end = path->find('/', start);
    if (end == std::string::npos) end = path->size();
    const std::string part = path->substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string normal;
  for (const std::string& part : parts) normal += "/" + part;
  return normal.empty() ? "/" : normal;
}

int ResolveMountPoint(const std::string& lexical, std::string* resolved) {
  char real[PATH_MAX];
  if (realpath(lexical.c_str(), real) == nullptr) return DOKAN_MOUNT_POINT_ERROR;
  struct statx stx;
  if (statx(AT_FDCWD, real, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &stx) != 0) {
    return DOKAN_MOUNT_POINT_ERROR;
  }
  if (!S_ISDIR(stx.stx_mode)) return DOKAN_MOUNT_POINT_ERROR;
  if ((stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
      (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT)) {
    return DOKAN_MOUNT_POINT_ERROR;  // something is mounted there already
  }
  *resolved = real;
  return DOKAN_SUCCESS;
}

namespace {

// A path field of /proc/self/mountinfo, with its octal escapes (\040 for a
// space) undone.
std::string UnescapeMountInfo(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    const std::string_view digits = std::string_view(field).substr(i + 1, 3);
    if (field[i] == '\\' && digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
      out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
      i += 3;
      continue;
    }
    out += field[i];
  }
  return out;
}

// Whether the kernel lists a mount of this library at `path`.
bool IsOurMountPoint(const std::string& path) {
  const std::string our_type = std::string("fuse.") + kFileSystemName;
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, field;
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    while (fields >> field && field != "-") {
    }
    std::string type, source;
    if (!(fields >> type >> source)) continue;
    if (UnescapeMountInfo(point) == path && type == our_type && source == kFileSystemName) return true;
  }
  return false;
}

// The path the kernel lists a mount at `lexical` under: the parent folder's
// real path and the last name (a dead mount point itself cannot be
// resolved).
std::string ListedPath(const std::string& lexical) {
  const size_t slash = lexical.rfind('/');
  if (slash == std::string::npos || slash + 1 == lexical.size()) return lexical;
  const std::string parent = slash == 0 ? "/" : lexical.substr(0, slash);
  char real[PATH_MAX];
  if (realpath(parent.c_str(), real) == nullptr) return lexical;
  const std::string folder = real;
  return (folder == "/" ? "" : folder) + lexical.substr(slash);
}

// Lazily unmounts `path`: directly with the right to, else through the FUSE
// helper that ordinary users may run (no shell; the path is absolute, so it
// cannot pass for an option).
bool DetachLazily(const std::string& path) {
  if (geteuid() == 0) return umount2(path.c_str(), MNT_DETACH) == 0;
  std::string program = "fusermount3", u = "-u", z = "-z", target = path;
  char* argv[] = {program.data(), u.data(), z.data(), target.data(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool DetachOurDeadMount(const std::string& lexical) {
  // Forced to ask the file system: attributes cached from before its server
  // died would pass for an answer.
  struct statx stx;
  if (statx(AT_FDCWD, lexical.c_str(), AT_STATX_FORCE_SYNC, STATX_TYPE, &stx) == 0 || errno != ENOTCONN) {
    return false;
  }
  const std::string listed = ListedPath(lexical);
  return IsOurMountPoint(listed) && DetachLazily(listed);
}

MountTable& MountTable::Get() {
  static auto* table = new MountTable;
  return *table;
}

bool MountTable::Claim(const std::string& resolved, const std::string& lexical,
                       std::shared_ptr<Mount> mount) {
  std::lock_guard lock(mu_);
  for (const Entry& e : entries_) {
    if (e.resolved == resolved) return false;
  }
  entries_.push_back(Entry{resolved, lexical, std::move(mount)});
  return true;
}

void MountTable::Release(const Mount* mount) {
  std::lock_guard lock(mu_);
  std::erase_if(entries_, [&](const Entry& e) { return e.mount.get() == mount; });
}

std::shared_ptr<Mount> MountTable::Find(const std::string& path) {
  std::lock_guard lock(mu_);
  for (const Entry& e : entries_) {
    if (e.resolved == path || e.lexical == path) return e.mount;
  }
  return nullptr;
}

}  // namespace dokan1
