#include "platform/dokan1/mount_point.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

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
