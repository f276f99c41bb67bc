#include "platform/dokan1/fuse_operations.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "platform/dokan1/file_stat.h"
#include "platform/dokan1/fuse_api.h"
#include "platform/dokan1/mount.h"
#include "platform/dokan1/paths.h"
#include "platform/dokan1/program.h"
#include "platform/winapi/utf16.h"

namespace dokan1 {
namespace {

Program CurrentProgram() {
  const fuse_context* context = fuse_get_context();
  return Program(*static_cast<Mount*>(context->private_data),
                 Requester{context->uid, context->gid, static_cast<uint32_t>(context->pid)});
}

OpenFile* FileOf(const fuse_file_info* fi) { return reinterpret_cast<OpenFile*>(fi->fh); }

// Runs `fn(program, file)` on the request's open file, or on a file opened
// with `request` for just this call when the request has no handle.
template <typename Fn>
int OnFile(const char* path, const fuse_file_info* fi, const CreateRequest& request, Fn fn) {
  Program program = CurrentProgram();
  if (fi != nullptr && fi->fh != 0) return fn(program, FileOf(fi));
  if (path == nullptr) return -ENOENT;  // a removed file, and no handle on it
  std::u16string windows_path;
  if (int err = WindowsPath(path, &windows_path); err != 0) return err;
  return program.WithFile(windows_path, request, [&](OpenFile* file) { return fn(program, file); });
}

class FuseListing : public Listing {
 public:
  FuseListing(void* buffer, fuse_fill_dir_t filler) : buffer_(buffer), filler_(filler) {}

  int Add(const WIN32_FIND_DATAW& entry) override {
    std::string name;
    // A name Linux cannot carry exactly is left out rather than altered.
    if (!LinuxName(winapi::Utf16View(entry.cFileName, MAX_PATH), &name)) return 0;
    struct stat st = {};
    st.st_mode = ModeFromAttributes(entry.dwFileAttributes);
    return filler_(buffer_, name.c_str(), &st, 0, static_cast<fuse_fill_dir_flags>(0));
  }

 private:
  void* buffer_;
  fuse_fill_dir_t filler_;
};

void* Init(fuse_conn_info* conn, fuse_config* cfg) {
  // Removing an open file removes it; the program keeps it for its handles.
  cfg->hard_remove = 1;
  cfg->nullpath_ok = 1;
  cfg->use_ino = 0;
  cfg->entry_timeout = kAttributeTimeout;
  cfg->attr_timeout = kAttributeTimeout;
  cfg->negative_timeout = 0;
  cfg->kernel_cache = 0;
  cfg->auto_cache = 0;
  conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
  conn->want &= ~(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO | FUSE_CAP_WRITEBACK_CACHE);
  return fuse_get_context()->private_data;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
  return OnFile(path, fi, QueryRequest(),
                [&](Program& program, OpenFile* file) { return program.Stat(file, st); });
}

int OpenFileWithFlags(const char* path, fuse_file_info* fi) {
  Program program = CurrentProgram();
  std::u16string windows_path;
  if (int err = WindowsPath(path, &windows_path); err != 0) return err;
  OpenFile* file = nullptr;
  if (int err = program.Create(windows_path, OpenFileRequest(fi->flags), &file); err != 0) {
    return err;
  }
  if (file->is_directory) {
    program.Close(file);
    return -EISDIR;
  }
  // The program marks read-only the files whose content it makes on each
  // read; they bypass the page cache, so that no earlier size cuts them short.
  BY_HANDLE_FILE_INFORMATION info;
  if (program.GetInformation(file, &info) == 0 &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
    fi->direct_io = 1;
  }
  fi->fh = reinterpret_cast<uintptr_t>(file);
  return 0;
}

int Open(const char* path, fuse_file_info* fi) { return OpenFileWithFlags(path, fi); }

int Create(const char* path, mode_t, fuse_file_info* fi) { return OpenFileWithFlags(path, fi); }

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  return CurrentProgram().Read(FileOf(fi), buffer, size, offset);
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  return CurrentProgram().Write(FileOf(fi), buffer, size, offset, fi->flags & O_APPEND);
}

int Fsync(const char*, int, fuse_file_info* fi) { return CurrentProgram().Flush(FileOf(fi)); }

int Release(const char*, fuse_file_info* fi) {
  CurrentProgram().Close(FileOf(fi));
  return 0;
}

int OpenDir(const char* path, fuse_file_info* fi) {
  Program program = CurrentProgram();
  std::u16string windows_path;
  if (int err = WindowsPath(path, &windows_path); err != 0) return err;
  OpenFile* file = nullptr;
  if (int err = program.Create(windows_path, ListDirectoryRequest(), &file); err != 0) return err;
  if (!file->is_directory) {
    program.Close(file);
    return -ENOTDIR;
  }
  fi->fh = reinterpret_cast<uintptr_t>(file);
  return 0;
}

int ReadDir(const char*, void* buffer, fuse_fill_dir_t filler, off_t, fuse_file_info* fi,
            fuse_readdir_flags) {
  struct stat directory = {};
  directory.st_mode = S_IFDIR;
  const auto no_flags = static_cast<fuse_fill_dir_flags>(0);
  filler(buffer, ".", &directory, 0, no_flags);
  filler(buffer, "..", &directory, 0, no_flags);
  FuseListing listing(buffer, filler);
  return CurrentProgram().List(FileOf(fi), listing);
}

int ReleaseDir(const char* path, fuse_file_info* fi) { return Release(path, fi); }

int MakeDirectory(const char* path, mode_t) {
  return OnFile(path, nullptr, MakeDirectoryRequest(), [](Program&, OpenFile*) { return 0; });
}

int Unlink(const char* path) {
  return OnFile(path, nullptr, DeleteRequest(false), [](Program& program, OpenFile* file) {
    return file->is_directory ? -EISDIR : program.Delete(file);
  });
}

int RemoveDirectory(const char* path) {
  return OnFile(path, nullptr, DeleteRequest(true), [](Program& program, OpenFile* file) {
    return file->is_directory ? program.Delete(file) : -ENOTDIR;
  });
}

int Rename(const char* from, const char* to, unsigned int flags) {
  // Exchanging two names has no Windows counterpart.
  if (flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) return -EINVAL;
  std::u16string windows_to;
  if (int err = WindowsPath(to, &windows_to); err != 0) return err;
  return OnFile(from, nullptr, RenameRequest(), [&](Program& program, OpenFile* file) {
    return program.Move(file, windows_to, !(flags & RENAME_NOREPLACE));
  });
}

int Chmod(const char* path, mode_t mode, fuse_file_info* fi) {
  return OnFile(path, fi, WriteAttributesRequest(),
                [&](Program& program, OpenFile* file) { return program.SetMode(file, mode); });
}

int Chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  return OnFile(path, fi, WriteOwnerRequest(), [&](Program& program, OpenFile* file) {
    return program.SetOwner(file, uid, gid);
  });
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  return OnFile(path, fi, TruncateRequest(), [&](Program& program, OpenFile* file) {
    return program.SetEndOfFile(file, size);
  });
}

int Utimens(const char* path, const timespec times[2], fuse_file_info* fi) {
  return OnFile(path, fi, WriteAttributesRequest(),
                [&](Program& program, OpenFile* file) { return program.SetTimes(file, times); });
}

int StatFs(const char*, struct statvfs* st) { return CurrentProgram().FreeSpace(st); }

fuse_operations MakeOperations() {
  fuse_operations ops = {};
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.open = Open;
  ops.create = Create;
  ops.read = Read;
  ops.write = Write;
  ops.fsync = Fsync;
  ops.release = Release;
  ops.opendir = OpenDir;
  ops.readdir = ReadDir;
  ops.releasedir = ReleaseDir;
  ops.mkdir = MakeDirectory;
  ops.unlink = Unlink;
  ops.rmdir = RemoveDirectory;
  ops.rename = Rename;
  ops.chmod = Chmod;
  ops.chown = Chown;
  ops.truncate = Truncate;
  ops.utimens = Utimens;
  ops.statfs = StatFs;
  return ops;
}

}  // namespace

const fuse_operations& FuseOperations() {
  static const fuse_operations ops = MakeOperations();
  return ops;
}

}  // namespace dokan1
