#include "dokan/handlers.h"

#include <cstring>
#include <memory>
#include <optional>

#include "base/error.h"
#include "dokan/error_file.h"
#include "dokan/file_system.h"
#include "dokan/nt_status.h"
#include "dokan/records.h"
#include "dokan/tables.h"
#include "platform/winapi/filetime.h"
#include "platform/winapi/utf16.h"

namespace dokan {
namespace {

NTSTATUS ToNt(const base::Error& err) { return static_cast<NTSTATUS>(errToNT(err)); }

uint32_t SlotOf(const DOKAN_FILE_INFO* fi) {
  return fi != nullptr && fi->DokanOptions != nullptr
             ? static_cast<uint32_t>(fi->DokanOptions->GlobalContext)
             : ~0u;
}

uint32_t HandleOf(const DOKAN_FILE_INFO* fi) {
  return fi != nullptr ? static_cast<uint32_t>(fi->Context) : 0;
}

// The common frame of a handler: the mount's file system, an operation context
// (cancelled when the handler returns) and the call's FileInfo.
class Call {
 public:
  Call(const char16_t* name, DOKAN_FILE_INFO* fi)
      : fs_(fsTableGet(SlotOf(fi))), ctx_(base::Context::Background()), fi_(fi, name) {
    if (fs_ == nullptr) return;
    auto [ctx, cancel] = fs_->WithContext(ctx_);
    ctx_ = std::move(ctx);
    cancel_ = std::move(cancel);
  }
  ~Call() {
    if (cancel_) cancel_();
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  bool ok() const { return fs_ != nullptr; }
  FileSystem& fs() { return *fs_; }
  const base::Context& ctx() const { return ctx_; }
  const FileInfo& fi() const { return fi_; }
  // The open file, or the stand-by file when the handle is not open.
  std::shared_ptr<File> file() {
    std::shared_ptr<File> f = fiTableGetFile(HandleOf(fi_.raw()));
    return f != nullptr ? f : NewErrorFile(fs_);
  }

 private:
  std::shared_ptr<FileSystem> fs_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  FileInfo fi_;
};

constexpr NTSTATUS kDenied = static_cast<NTSTATUS>(STATUS_ACCESS_DENIED);

// Runs `op` on the call's file; access denied when the mount is gone.
template <typename Op>
NTSTATUS OnFile(const char16_t* name, DOKAN_FILE_INFO* fi, Op op) {
  Call call(name, fi);
  if (!call.ok()) return kDenied;
  return ToNt(op(*call.file(), call));
}

base::Time FromFiletime(const FILETIME* ft) {
  if (ft == nullptr) return base::Time();
  return winapi::TimeFromFileTime(uint64_t{ft->dwHighDateTime} << 32 | ft->dwLowDateTime);
}

NTSTATUS CreateFileHandler(const char16_t* name, DOKAN_IO_SECURITY_CONTEXT*, uint32_t access,
                           uint32_t attributes, uint32_t share, uint32_t disposition,
                           uint32_t options, DOKAN_FILE_INFO* fi) {
  Call call(name, fi);
  if (!call.ok()) return kDenied;
  CreateResult r =
      call.fs().CreateFile(call.ctx(), call.fi(), CreateData{access, attributes, share, disposition, options});
  if (r.isDirectory) fi->IsDirectory = 1;
  if (r.file != nullptr) {
    if (r.err) {
      r.file->CloseFile(call.ctx(), call.fi());
    } else {
      fi->Context = fiTableStoreFile(SlotOf(fi), std::move(r.file));
    }
  }
  return ToNt(r.err);
}

void CleanupHandler(const char16_t* name, DOKAN_FILE_INFO* fi) {
  Call call(name, fi);
  if (call.ok()) call.file()->Cleanup(call.ctx(), call.fi());
}

void CloseFileHandler(const char16_t* name, DOKAN_FILE_INFO* fi) {
  Call call(name, fi);
  if (!call.ok()) return;
  call.file()->CloseFile(call.ctx(), call.fi());
  fiTableFreeFile(SlotOf(fi), HandleOf(fi));
  fi->Context = 0;
}

NTSTATUS ReadFileHandler(const char16_t* name, void* buffer, uint32_t length, uint32_t* read,
                         int64_t offset, DOKAN_FILE_INFO* fi) {
  return OnFile(name, fi, [&](File& f, Call& call) {
    std::span<uint8_t> bytes;
    if (buffer != nullptr && length != 0) bytes = {static_cast<uint8_t*>(buffer), length};
    auto [count, err] = f.ReadFile(call.ctx(), call.fi(), bytes, offset);
    if (read != nullptr) *read = static_cast<uint32_t>(count);
    return err == base::EndOfStream() ? base::Error() : err;
  });
}

NTSTATUS WriteFileHandler(const char16_t* name, const void* buffer, uint32_t length,
                          uint32_t* written, int64_t offset, DOKAN_FILE_INFO* fi) {
  return OnFile(name, fi, [&](File& f, Call& call) {
    std::span<const uint8_t> bytes;
    if (buffer != nullptr && length != 0) bytes = {static_cast<const uint8_t*>(buffer), length};
    auto [count, err] = f.WriteFile(call.ctx(), call.fi(), bytes, offset);
    if (written != nullptr) *written = static_cast<uint32_t>(count);
    return err;
  });
}

NTSTATUS FlushHandler(const char16_t* name, DOKAN_FILE_INFO* fi) {
  return OnFile(name, fi, [](File& f, Call& c) { return f.FlushFileBuffers(c.ctx(), c.fi()); });
}

NTSTATUS GetFileInformationHandler(const char16_t* name, BY_HANDLE_FILE_INFORMATION* out,
                                   DOKAN_FILE_INFO* fi) {
  return OnFile(name, fi, [&](File& f, Call& call) {
    auto [stat, err] = f.GetFileInformation(call.ctx(), call.fi());
    if (stat && out != nullptr) CopyStat(*stat, *out);
    return err;
  });
}

NTSTATUS Find(const char16_t* name, const std::string& pattern, PFillFindData fill,
              DOKAN_FILE_INFO* fi) {
  return OnFile(name, fi, [&](File& f, Call& call) {
    WIN32_FIND_DATAW data;  // one record per listing, reused for every entry
    std::memset(&data, 0, sizeof(data));
    return f.FindFiles(call.ctx(), call.fi(), pattern, [&](const NamedStat& ns) {
      return FillFindEntry(ns, data, fill, fi);
    });
  });
}

NTSTATUS FindFilesHandler(const char16_t* name, PFillFindData fill, DOKAN_FILE_INFO* fi) {
  return Find(name, "", fill, fi);
}

NTSTATUS FindFilesWithPatternHandler(const char16_t* name, const char16_t* pattern,
                                     PFillFindData fill, DOKAN_FILE_INFO* fi) {
  std::string decoded;
  if (pattern != nullptr) {
    base::Result<std::string> p = winapi::Utf8FromUtf16(winapi::Utf16View(pattern));
    if (!p.ok()) return ToNt(p.error());
    decoded = std::move(p).value();
  }
  return Find(name, decoded, fill, fi);
}

NTSTATUS SetFileAttributesHandler(const char16_t* name, uint32_t attributes, DOKAN_FILE_INFO* fi) {
  return OnFile(name, fi, [&](File& f, Call& c) { return f.SetFileAttributes(c.ctx(), c.fi(), attributes); });
}

NTSTATUS SetFileTimeHandler(const char16_t* name, const FILETIME* creation, const FILETIME* access,
                            const FILETIME* write, DOKAN_FILE_INFO* fi) {
  return OnFile(name, fi, [&](File& f, Call& c) {
    return f.SetFileTime(c.ctx(), c.fi(), FromFiletime(creation), FromFiletime(access),
                         FromFiletime(write));
  });
}

NTSTATUS DeleteFileHandler(const char16_t* name, DOKAN_FILE_INFO* fi) {
  return OnFile(name, fi, [](File& f, Call& c) { return f.CanDeleteFile(c.ctx(), c.fi()); });
}

NTSTATUS DeleteDirectoryHandler(const char16_t* name, DOKAN_FILE_INFO* fi) {
  return OnFile(name, fi, [](File& f, Call& c) { return f.CanDeleteDirectory(c.ctx(), c.fi()); });
}

NTSTATUS MoveFileHandler(const char16_t* name, const char16_t* new_name, int32_t replace,
                         DOKAN_FILE_INFO* fi) {
  Call call(name, fi);
  if (!call.ok()) return kDenied;
  base::Result<std::string> target = winapi::Utf8FromUtf16(winapi::Utf16View(new_name));
  if (!target.ok()) return ToNt(target.error());
  return ToNt(call.fs().MoveFile(call.ctx(), fiTableGetFile(HandleOf(fi)), call.fi(), *target,
                                 replace != 0));
}

NTSTATUS SetEndOfFileHandler(const char16_t* name, int64_t size, DOKAN_FILE_INFO* fi) {
  return OnFile(name, fi, [&](File& f, Call& c) { return f.SetEndOfFile(c.ctx(), c.fi(), size); });
}

NTSTATUS SetAllocationSizeHandler(const char16_t* name, int64_t size, DOKAN_FILE_INFO* fi) {
  return OnFile(name, fi, [&](File& f, Call& c) { return f.SetAllocationSize(c.ctx(), c.fi(), size); });
}

NTSTATUS LockFileHandler(const char16_t* name, int64_t offset, int64_t length, DOKAN_FILE_INFO* fi) {
  return OnFile(name, fi, [&](File& f, Call& c) { return f.LockFile(c.ctx(), c.fi(), offset, length); });
}

NTSTATUS UnlockFileHandler(const char16_t* name, int64_t offset, int64_t length,
                           DOKAN_FILE_INFO* fi) {
  return OnFile(name, fi, [&](File& f, Call& c) { return f.UnlockFile(c.ctx(), c.fi(), offset, length); });
}

NTSTATUS GetDiskFreeSpaceHandler(uint64_t* available, uint64_t* total, uint64_t* free,
                                 DOKAN_FILE_INFO* fi) {
  Call call(nullptr, fi);
  if (!call.ok()) return kDenied;
  base::Result<FreeSpace> space = call.fs().GetDiskFreeSpace(call.ctx(), call.fi());
  if (!space.ok()) return ToNt(space.error());
  if (available != nullptr) *available = space->FreeBytesAvailable;
  if (total != nullptr) *total = space->TotalNumberOfBytes;
  if (free != nullptr) *free = space->TotalNumberOfFreeBytes;
  return STATUS_SUCCESS;
}

NTSTATUS GetVolumeInformationHandler(char16_t* name, uint32_t name_size, uint32_t* serial,
                                     uint32_t* max_component, uint32_t* flags,
                                     char16_t* fs_name, uint32_t fs_name_size,
                                     DOKAN_FILE_INFO* fi) {
  Call call(nullptr, fi);
  if (!call.ok()) return kDenied;
  base::Result<VolumeInformation> vi = call.fs().GetVolumeInformation(call.ctx());
  if (!vi.ok()) return ToNt(vi.error());
  (void)WriteUtf16Buffer(vi->VolumeName, name, name_size);  // too long shows as empty
  if (serial != nullptr) *serial = vi->VolumeSerialNumber;
  if (max_component != nullptr) *max_component = vi->MaximumComponentLength;
  if (flags != nullptr) *flags = vi->FileSystemFlags;
  (void)WriteUtf16Buffer(vi->FileSystemName, fs_name, fs_name_size);
  return STATUS_SUCCESS;
}

NTSTATUS MountedHandler(DOKAN_FILE_INFO* fi) {
  std::shared_ptr<ErrorQueue> queue = fsTableGetErrChan(SlotOf(fi));
  // The queue has room for both values of a mount, so this never drops one.
  if (queue != nullptr) (void)queue->TrySend(MountOutcome{});
  return STATUS_SUCCESS;
}

NTSTATUS GetFileSecurityHandler(const char16_t* name, uint32_t* information, void* descriptor,
                                uint32_t length, uint32_t* needed, DOKAN_FILE_INFO* fi) {
  Call call(name, fi);
  if (!call.ok()) return kDenied;
  const uint32_t si = information != nullptr ? *information : 0;
  std::span<uint8_t> buffer;
  if (descriptor != nullptr && length != 0) buffer = {static_cast<uint8_t*>(descriptor), length};
  winacl::SecurityDescriptor sd(buffer);
  if (base::Error err = call.file()->GetFileSecurity(call.ctx(), call.fi(), si, sd)) {
    return ToNt(err);
  }
  if (needed != nullptr) *needed = static_cast<uint32_t>(sd.Size());
  return sd.HasOverflowed() ? static_cast<NTSTATUS>(STATUS_BUFFER_OVERFLOW) : STATUS_SUCCESS;
}

NTSTATUS SetFileSecurityHandler(const char16_t*, uint32_t*, void*, uint32_t, DOKAN_FILE_INFO*) {
  return STATUS_SUCCESS;  // the drive keeps no per-file security
}

}  // namespace

void WireOperations(DOKAN_OPERATIONS& ops, bool with_pattern) {
  ops.ZwCreateFile = CreateFileHandler;
  ops.Cleanup = CleanupHandler;
  ops.CloseFile = CloseFileHandler;
  ops.ReadFile = ReadFileHandler;
  ops.WriteFile = WriteFileHandler;
  ops.FlushFileBuffers = FlushHandler;
  ops.GetFileInformation = GetFileInformationHandler;
  ops.FindFiles = FindFilesHandler;
  if (with_pattern) ops.FindFilesWithPattern = FindFilesWithPatternHandler;
  ops.SetFileAttributesW = SetFileAttributesHandler;
  ops.SetFileTime = SetFileTimeHandler;
  ops.DeleteFileW = DeleteFileHandler;
  ops.DeleteDirectory = DeleteDirectoryHandler;
  ops.MoveFileW = MoveFileHandler;
  ops.SetEndOfFile = SetEndOfFileHandler;
  ops.SetAllocationSize = SetAllocationSizeHandler;
  ops.LockFile = LockFileHandler;
  ops.UnlockFile = UnlockFileHandler;
  ops.GetDiskFreeSpaceW = GetDiskFreeSpaceHandler;
  ops.GetVolumeInformationW = GetVolumeInformationHandler;
  ops.Mounted = MountedHandler;
  ops.GetFileSecurityW = GetFileSecurityHandler;
  ops.SetFileSecurityW = SetFileSecurityHandler;
}

}  // namespace dokan
