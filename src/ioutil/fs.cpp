#include "ioutil/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "ioutil/errors.h"
#include "ioutil/file.h"
#include "ioutil/path.h"
#include "ioutil/replace_file.h"
#include "ioutil/sync_group.h"

namespace ioutil {
namespace {

FileInfo InfoOf(std::string name, const struct stat& st) {
  FileInfo info;
  info.name = std::move(name);
  info.size = st.st_size;
  info.mode = st.st_mode;
  info.mod_time = base::Time::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return info;
}

base::Result<FileInfo> LstatAt(int dir_fd, const std::string& name, const std::string& shown) {
  struct stat st;
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return base::Error(PathError("lstat", shown, errno));
  }
  return InfoOf(name, st);
}

base::Result<std::vector<FileInfo>> ReadDirRaw(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
  if (!d) return base::Error(PathError("open", dir, errno));
  std::vector<FileInfo> entries;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(d.get());
    if (entry == nullptr) {
      if (errno != 0) return base::Error(PathError("readdirent", dir, errno));
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    base::Result<FileInfo> info = LstatAt(::dirfd(d.get()), name, dir + "/" + name);
    // An entry removed since it was listed is simply not there any more.
    if (!info.ok() && IsNotExist(info.error())) continue;
    if (!info.ok()) return info.error();
    entries.push_back(std::move(info).value());
  }
  std::sort(entries.begin(), entries.end(), [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
  return entries;
}

base::Result<base::Bytes> ReadFileRaw(std::string_view path) {
  TARN_ASSIGN_OR_RETURN(File file, internal::Open(path, O_RDONLY, 0));
  base::Bytes data = base::Bytes::Empty();
  struct stat st;
  size_t filled = 0;
  if (::fstat(file.fd(), &st) == 0 && st.st_size > 0) {
    // The size it has now goes straight into place, in as few reads as the
    // kernel allows; only what it grew by meanwhile takes the chunks below.
    // With room for one byte more: a regular file's read that stops short
    // exactly at that size stopped at its end, which spares the read that
    // would only say so.
    const size_t size = static_cast<size_t>(st.st_size);
    data.resize(size + 1);
    while (filled < data.size()) {
      base::Result<size_t> n = file.Read(std::span(data.data() + filled, data.size() - filled));
      if (!n.ok() && n.error() == base::EndOfStream()) break;
      if (!n.ok()) return n.error();
      filled += *n;
      if (filled == size && S_ISREG(st.st_mode)) break;
    }
    if (filled <= size) {
      data.resize(filled);
      return data;
    }
  }
  uint8_t chunk[64 * 1024];
  while (true) {
    base::Result<size_t> n = file.Read(chunk);
    if (!n.ok() && n.error() == base::EndOfStream()) break;
    if (!n.ok()) return n.error();
    data.insert(data.end(), chunk, chunk + *n);
  }
  return data;
}

// mkdir(2); a folder made below a sync group lasts with the group's sync.
bool MakeDir(const std::string& path, mode_t perm) {
  if (::mkdir(path.c_str(), perm) != 0) return false;
  (void)NoteDeferredMkdir(path);
  return true;
}

// The folder holding `path`, trailing slashes aside; empty for a name with
// no folder of its own, or one just below the root.
std::string ParentDir(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos || slash == 0) return {};
  return path.substr(0, slash);
}

base::Error MkdirAllRaw(const std::string& path, mode_t perm) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, ENOTDIR);
  }
  if (const std::string parent = ParentDir(path); !parent.empty()) TARN_RETURN_IF_ERROR(MkdirAllRaw(parent, perm));
  if (!MakeDir(path, perm)) {
    const int code = errno;
    // Made by someone else in the meantime, or a trailing "." or "..".
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, code);
  }
  return {};
}

base::Error MkdirAllNewRaw(const std::string& path, mode_t perm) {
  if (MakeDir(path, perm)) return {};
  if (errno == ENOENT) {
    if (const std::string parent = ParentDir(path); !parent.empty()) {
      TARN_RETURN_IF_ERROR(MkdirAllNewRaw(parent, perm));
      if (MakeDir(path, perm)) return {};
    }
  }
  // There already, made meanwhile, or a failure: MkdirAll tells which.
  return MkdirAllRaw(path, perm);
}

}  // namespace

bool FileInfo::IsDir() const { return S_ISDIR(mode); }
bool FileInfo::IsRegular() const { return S_ISREG(mode); }

base::Result<std::vector<FileInfo>> ReadDir(std::string_view dir) {
  base::Result<std::vector<FileInfo>> entries = ReadDirRaw(std::string(dir));
  if (!entries.ok()) return base::Wrap(entries.error(), base::Format("failed to read dir %q", dir));
  return entries;
}

base::Result<base::Bytes> ReadFile(std::string_view path) {
  base::Result<base::Bytes> data = ReadFileRaw(path);
  if (!data.ok()) return base::Wrap(data.error(), base::Format("failed to read file %q", path));
  return data;
}

base::Result<std::optional<base::Bytes>> ReadFileIfExists(std::string_view path) {
  base::Result<base::Bytes> data = ReadFileRaw(path);
  if (data.ok()) return std::optional<base::Bytes>(std::move(data).value());
  if (IsNotExist(data.error())) return std::optional<base::Bytes>();
  return base::Wrap(data.error(), base::Format("failed to read file %q", path));
}

base::Result<std::string> TempDir(std::string_view parent, std::string_view prefix) {
  std::string dir(parent);
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  const auto fail = [&](base::Error cause) {
    return base::Wrap(cause, base::Format("failed to make temp dir in %q with prefix %q", parent, prefix));
  };
  if (prefix.find('/') != std::string_view::npos) return fail(base::NewError("pattern contains path separator"));
  std::string pattern = dir + "/" + std::string(prefix) + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return fail(PathError("mkdirtemp", pattern, errno));
  return pattern;
}

base::Error MkdirAll(std::string_view path, uint32_t perm) {
  return base::Wrap(MkdirAllRaw(std::string(path), static_cast<mode_t>(perm)),
                    base::Format("failed to mkdir (all) %q", path));
}

base::Error MkdirAllNew(std::string_view path, uint32_t perm) {
  return base::Wrap(MkdirAllNewRaw(std::string(path), static_cast<mode_t>(perm)),
                    base::Format("failed to mkdir (all) %q", path));
}

base::Result<bool> MkdirWithParent(std::string_view path, uint32_t perm) {
  const std::string name(path);
  const mode_t mode = static_cast<mode_t>(perm);
  if (const std::string parent = ParentDir(name); !parent.empty() && !MakeDir(parent, mode) && errno != EEXIST) {
    if (base::Error err = MkdirAllNewRaw(parent, mode)) return base::Wrap(err, base::Format("failed to mkdir %q", path));
  }
  if (MakeDir(name, mode)) return true;
  const int code = errno;
  struct stat st;
  if (code == EEXIST && ::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  return base::Wrap(PathError("mkdir", name, code), base::Format("failed to mkdir %q", path));
}

base::Result<FileInfo> Stat(std::string_view path) {
  const std::string name(path);
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) {
    return base::Wrap(PathError("stat", name, errno), base::Format("failed to stat %q", path));
  }
  return InfoOf(Base(name), st);
}

base::Result<bool> Exists(std::string_view path) {
  const std::string name(path);
  struct stat st;
  if (::stat(name.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return base::Wrap(PathError("stat", name, errno), base::Format("failed to stat %q", path));
}

namespace {

base::Error RemoveExpecting(std::string_view path, bool dir) {
  const std::string name(path);
  if (Calls().remove(name.c_str(), dir) == 0) {
    (void)NoteDeferredRemoval(name);
    return {};
  }
  return base::Wrap(PathError("remove", name, errno), base::Format("failed to remove %q", path));
}

}  // namespace

base::Error Remove(std::string_view path) { return RemoveExpecting(path, false); }

base::Error RemoveDir(std::string_view path) { return RemoveExpecting(path, true); }

namespace {

// The entries of directory `dir` and whether each is a directory, from the
// listing's own types (an entry of unknown type is looked at); 0, or errno.
// Listed in full before any goes: removing while reading may skip names.
int listForRemoval(const std::string& dir, std::vector<std::pair<std::string, bool>>& out) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
  if (!d) return errno;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(d.get());
    if (entry == nullptr) return errno;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(d.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return errno;
      }
      isDir = S_ISDIR(st.st_mode);
    }
    out.emplace_back(std::string(name), isDir);
  }
}

// Everything below `path` first, then `path`, each through the installed
// calls; 0, or the first failure's errno. A link is removed, never followed.
// The listings tell files from directories: a file costs its removal alone.
int removeTree(const std::string& path, bool isDir, const FileCalls& calls) {
  if (isDir) {
    std::vector<std::pair<std::string, bool>> entries;
    const int listed = listForRemoval(path, entries);
    if (listed == ENOENT) return 0;
    // A directory that became a file since it was listed is removed as one.
    if (listed != 0 && listed != ENOTDIR) return listed;
    for (const auto& [name, dir] : entries) {
      if (const int code = removeTree(path + "/" + name, dir, calls)) return code;
    }
  }
  if (calls.remove(path.c_str(), isDir) == 0 || errno == ENOENT) return 0;
  return errno;
}

}  // namespace

base::Error RemoveAll(std::string_view path) {
  if (path.empty()) return {};
  const std::string top(path);
  struct stat st;
  int code = 0;
  if (::lstat(top.c_str(), &st) == 0) {
    code = removeTree(top, S_ISDIR(st.st_mode), Calls());
    // Even a removal cut short changed what its folders list.
    (void)NoteDeferredRemoval(top);
  } else if (errno != ENOENT) {
    code = errno;
  }
  if (code == 0) return {};
  return base::Wrap(PathError("unlinkat", std::string(path), code), base::Format("failed to remove (all) %q", path));
}

base::Error RemoveAllIn(std::string_view dir, std::string_view kept) {
  base::Result<std::vector<FileInfo>> entries = ReadDir(dir);
  if (!entries.ok()) return IsNotExist(entries.error()) ? base::Error() : entries.error();
  for (const FileInfo& entry : *entries) {
    if (entry.name == kept) continue;
    TARN_RETURN_IF_ERROR(RemoveAll(std::string(dir) + "/" + entry.name));
  }
  return {};
}

base::Error Rename(std::string_view old_path, std::string_view new_path) {
  const std::string from(old_path), to(new_path);
  if (Calls().rename(from.c_str(), to.c_str()) == 0) {
    (void)NoteDeferredRename(from, to);
    return {};
  }
  return base::Wrap(LinkError("rename", from, to, errno),
                    base::Format("failed to rename %q to %q", old_path, new_path));
}

}  // namespace ioutil
