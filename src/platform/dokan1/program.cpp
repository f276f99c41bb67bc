#include "platform/dokan1/program.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/dokan1/file_stat.h"
#include "platform/dokan1/mount.h"
#include "platform/dokan1/paths.h"
#include "platform/dokan1/security_descriptor.h"
#include "platform/dokan1/status.h"
#include "platform/winapi/sid.h"

namespace dokan1 {
namespace {

// Enough for an owner and a group of the Unix authority; larger descriptors
// are asked for again with the length the program names, up to a bound.
constexpr size_t kFirstSecurityBuffer = 64;
constexpr size_t kMaxSecurityDescriptor = 64 * 1024;

uint32_t Length32(size_t size) {
  return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

void Log(const char* name, const std::u16string& path, NTSTATUS status) {
  char text[11];
  std::fprintf(stderr, "dokan1: %s %s -> %s\n", name, PathForLog(path).c_str(),
               NtStatusText(status, text));
}

}  // namespace

template <typename Fn>
NTSTATUS Program::Run(const char* name, OpenFile* file, const std::u16string& path, Fn fn,
                      Listing* listing) {
  NTSTATUS status;
  {
    Call call(mount_.options(), file, requester_, listing);
    status = fn(path.c_str(), call.info());
  }
  if (mount_.debug()) Log(name, path, status);
  return status;
}

int Program::Result(NTSTATUS status) { return NtSuccess(status) ? 0 : -ErrnoFromNtStatus(status); }

int Program::Create(const std::u16string& path, const CreateRequest& request, OpenFile** file) {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.ZwCreateFile == nullptr) return -ENOSYS;
  auto opened = std::make_unique<OpenFile>(path);
  opened->nocache = request.create_options & FILE_NO_INTERMEDIATE_BUFFERING;
  bool is_directory = false;
  const NTSTATUS status =
      Run("ZwCreateFile", opened.get(), path, [&](const char16_t* p, DOKAN_FILE_INFO* info) {
        const NTSTATUS s = ops.ZwCreateFile(p, nullptr, request.desired_access,
                                            request.file_attributes, request.share_access,
                                            request.create_disposition, request.create_options,
                                            info);
        is_directory = info->IsDirectory != 0;
        return s;
      });
  if (!NtSuccess(status)) return Result(status);
  opened->is_directory = is_directory;
  *file = mount_.Adopt(std::move(opened));
  return 0;
}

void Program::Close(OpenFile* file) {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  const std::u16string path = file->path();
  if (ops.Cleanup != nullptr) {
    Run("Cleanup", file, path, [&](const char16_t* p, DOKAN_FILE_INFO* info) {
      ops.Cleanup(p, info);
      return STATUS_SUCCESS;
    });
  }
  if (ops.CloseFile != nullptr) {
    Run("CloseFile", file, path, [&](const char16_t* p, DOKAN_FILE_INFO* info) {
      ops.CloseFile(p, info);
      return STATUS_SUCCESS;
    });
  }
  mount_.Forget(file);
}

int Program::GetInformation(OpenFile* file, BY_HANDLE_FILE_INFORMATION* out) {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.GetFileInformation == nullptr) return -ENOSYS;
  *out = {};
  return Result(Run("GetFileInformation", file, file->path(),
                    [&](const char16_t* p, DOKAN_FILE_INFO* info) {
                      return ops.GetFileInformation(p, out, info);
                    }));
}

int Program::Stat(OpenFile* file, struct stat* st) {
  BY_HANDLE_FILE_INFORMATION info;
  if (int err = GetInformation(file, &info); err != 0) return err;
  *st = {};
  StatFromInformation(info, mount_.block_size(), st);
  st->st_uid = mount_.default_uid();
  st->st_gid = mount_.default_gid();

  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.GetFileSecurityW == nullptr) return 0;
  std::vector<uint8_t> descriptor(kFirstSecurityBuffer);
  uint32_t needed = 0;
  NTSTATUS status;
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint32_t wanted = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;
    needed = 0;
    status = Run("GetFileSecurityW", file, file->path(),
                 [&](const char16_t* p, DOKAN_FILE_INFO* info) {
                   return ops.GetFileSecurityW(p, &wanted, descriptor.data(),
                                               Length32(descriptor.size()), &needed, info);
                 });
    if (status != STATUS_BUFFER_OVERFLOW || needed <= descriptor.size() ||
        needed > kMaxSecurityDescriptor) {
      break;
    }
    descriptor.assign(needed, 0);
  }
  // Without an answer the file keeps the mounting user as its owner.
  if (!NtSuccess(status)) return 0;
  if (needed > 0 && needed < descriptor.size()) descriptor.resize(needed);
  const OwnerAndGroup parts = ReadOwnerAndGroup(descriptor);
  if (auto uid = winapi::UnixUserOfSid(parts.owner)) st->st_uid = *uid;
  if (auto gid = winapi::UnixGroupOfSid(parts.group)) st->st_gid = *gid;
  return 0;
}

int Program::Read(OpenFile* file, char* buffer, size_t size, off_t offset) {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.ReadFile == nullptr) return -ENOSYS;
  const uint32_t length = Length32(size);
  uint32_t done = 0;
  const NTSTATUS status =
      Run("ReadFile", file, file->path(), [&](const char16_t* p, DOKAN_FILE_INFO* info) {
        return ops.ReadFile(p, buffer, length, &done, offset, info);
      });
  if (status == STATUS_END_OF_FILE) return 0;
  if (!NtSuccess(status)) return Result(status);
  if (done > length) return -EIO;
  return static_cast<int>(done);
}

int Program::Write(OpenFile* file, const char* buffer, size_t size, off_t offset, bool append) {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.WriteFile == nullptr) return -ENOSYS;
  const uint32_t length = Length32(size);
  uint32_t done = 0;
  const NTSTATUS status =
      Run("WriteFile", file, file->path(), [&](const char16_t* p, DOKAN_FILE_INFO* info) {
        info->WriteToEndOfFile = append;
        return ops.WriteFile(p, buffer, length, &done, append ? -1 : offset, info);
      });
  if (!NtSuccess(status)) return Result(status);
  // Writing nothing (or more than asked) while reporting success would make
  // the writer retry forever or trust bytes that are not there.
  if (done > length || (done == 0 && length > 0)) return -EIO;
  return static_cast<int>(done);
}

int Program::Flush(OpenFile* file) {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.FlushFileBuffers == nullptr) return -ENOSYS;
  return Result(Run("FlushFileBuffers", file, file->path(),
                    [&](const char16_t* p, DOKAN_FILE_INFO* info) {
                      return ops.FlushFileBuffers(p, info);
                    }));
}

int Program::List(OpenFile* file, Listing& listing) {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.FindFilesWithPattern == nullptr && ops.FindFiles == nullptr) return -ENOSYS;
  const std::u16string path = file->path();
  NTSTATUS status = STATUS_NOT_IMPLEMENTED;
  if (ops.FindFilesWithPattern != nullptr) {
    status = Run(
        "FindFilesWithPattern", file, path,
        [&](const char16_t* p, DOKAN_FILE_INFO* info) {
          return ops.FindFilesWithPattern(p, u"*", FillFindData, info);
        },
        &listing);
  }
  if (status == STATUS_NOT_IMPLEMENTED && ops.FindFiles != nullptr) {
    status = Run(
        "FindFiles", file, path,
        [&](const char16_t* p, DOKAN_FILE_INFO* info) {
          return ops.FindFiles(p, FillFindData, info);
        },
        &listing);
  }
  if (status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_NO_MORE_FILES) return 0;
  return Result(status);
}

int Program::SetEndOfFile(OpenFile* file, off_t size) {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.SetEndOfFile == nullptr) return -ENOSYS;
  return Result(Run("SetEndOfFile", file, file->path(),
                    [&](const char16_t* p, DOKAN_FILE_INFO* info) {
                      return ops.SetEndOfFile(p, size, info);
                    }));
}

int Program::SetMode(OpenFile* file, mode_t mode) {
  BY_HANDLE_FILE_INFORMATION current;
  if (int err = GetInformation(file, &current); err != 0) return err;
  const uint32_t attributes = current.dwFileAttributes;
  uint32_t wanted = (mode & 0222) ? attributes & ~FILE_ATTRIBUTE_READONLY
                                  : (attributes | FILE_ATTRIBUTE_READONLY) & ~FILE_ATTRIBUTE_NORMAL;
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  if (wanted == attributes) return 0;
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.SetFileAttributesW == nullptr) return -ENOSYS;
  return Result(Run("SetFileAttributesW", file, file->path(),
                    [&](const char16_t* p, DOKAN_FILE_INFO* info) {
                      return ops.SetFileAttributesW(p, wanted, info);
                    }));
}

int Program::SetTimes(OpenFile* file, const timespec times[2]) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  FILETIME values[2];
  const FILETIME* given[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    if (times[i].tv_nsec == UTIME_OMIT) continue;
    values[i] = FileTimeFromTimespec(times[i].tv_nsec == UTIME_NOW ? now : times[i]);
    given[i] = &values[i];
  }
  if (given[0] == nullptr && given[1] == nullptr) return 0;
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.SetFileTime == nullptr) return -ENOSYS;
  return Result(Run("SetFileTime", file, file->path(),
                    [&](const char16_t* p, DOKAN_FILE_INFO* info) {
                      return ops.SetFileTime(p, nullptr, given[0], given[1], info);
                    }));
}

int Program::SetOwner(OpenFile* file, uid_t uid, gid_t gid) {
  uint32_t parts = 0;
  std::vector<uint8_t> owner, group;
  if (uid != static_cast<uid_t>(-1)) {
    owner = winapi::UnixUserSid(uid);
    parts |= OWNER_SECURITY_INFORMATION;
  }
  if (gid != static_cast<gid_t>(-1)) {
    group = winapi::UnixGroupSid(gid);
    parts |= GROUP_SECURITY_INFORMATION;
  }
  if (parts == 0) return 0;
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.SetFileSecurityW == nullptr) return -ENOSYS;
  std::vector<uint8_t> descriptor = OwnerAndGroupDescriptor(owner, group);
  return Result(Run("SetFileSecurityW", file, file->path(),
                    [&](const char16_t* p, DOKAN_FILE_INFO* info) {
                      return ops.SetFileSecurityW(p, &parts, descriptor.data(),
                                                  Length32(descriptor.size()), info);
                    }));
}

int Program::Delete(OpenFile* file) {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  // The check is the program's to make; without one the removal goes ahead.
  auto check = file->is_directory ? ops.DeleteDirectory : ops.DeleteFileW;
  if (check != nullptr) {
    const NTSTATUS status =
        Run(file->is_directory ? "DeleteDirectory" : "DeleteFileW", file, file->path(),
            [&](const char16_t* p, DOKAN_FILE_INFO* info) { return check(p, info); });
    if (!NtSuccess(status)) return Result(status);
  }
  file->delete_on_close = true;
  return 0;
}

int Program::Move(OpenFile* file, const std::u16string& to, bool replace) {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.MoveFileW == nullptr) return -ENOSYS;
  const std::u16string from = file->path();
  const NTSTATUS status =
      Run("MoveFileW", file, from, [&](const char16_t* p, DOKAN_FILE_INFO* info) {
        return ops.MoveFileW(p, to.c_str(), replace ? 1 : 0, info);
      });
  if (!NtSuccess(status)) return Result(status);
  mount_.MoveOpenFiles(from, to);
  return 0;
}

int Program::FreeSpace(struct statvfs* st) {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.GetDiskFreeSpaceW == nullptr) return -ENOSYS;
  uint64_t available = 0, total = 0, free = 0;
  const NTSTATUS status =
      Run("GetDiskFreeSpaceW", nullptr, u"", [&](const char16_t*, DOKAN_FILE_INFO* info) {
        return ops.GetDiskFreeSpaceW(&available, &total, &free, info);
      });
  if (!NtSuccess(status)) return Result(status);

  uint32_t max_component = 0;
  if (ops.GetVolumeInformationW != nullptr) {
    char16_t volume_name[MAX_PATH + 1] = {};
    char16_t file_system_name[MAX_PATH + 1] = {};
    uint32_t serial = 0, flags = 0;
    const NTSTATUS volume = Run(
        "GetVolumeInformationW", nullptr, u"", [&](const char16_t*, DOKAN_FILE_INFO* info) {
          return ops.GetVolumeInformationW(volume_name, MAX_PATH + 1, &serial, &max_component,
                                           &flags, file_system_name, MAX_PATH + 1, info);
        });
    if (!NtSuccess(volume)) max_component = 0;
  }
  const uint32_t unit = mount_.block_size();
  *st = {};
  st->f_bsize = unit;
  st->f_frsize = unit;
  st->f_blocks = total / unit;
  st->f_bfree = free / unit;
  st->f_bavail = available / unit;
  st->f_namemax = max_component != 0 ? max_component : 255;
  return 0;
}

}  // namespace dokan1
