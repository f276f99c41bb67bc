// The interfaces through which every drive operation reaches the front end: a
// mounted FileSystem, one open File, and the records they exchange with the
// binding. The Dokan library calls them on several of its threads at once, so
// implementations are thread-safe; every call returns when it is done.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "dokan/winacl/security_descriptor.h"

struct DOKAN_FILE_INFO;

namespace dokan {

using FileAttribute = uint32_t;

// One call's view of the library's per-open record; valid during that call only.
class FileInfo {
 public:
  FileInfo(DOKAN_FILE_INFO* ptr, const char16_t* raw_path) : ptr_(ptr), rawPath_(raw_path) {}

  // The file name of this call; empty when there is none or it is malformed.
  std::string Path() const;
  bool IsDeleteOnClose() const;
  // In Cleanup: the removal that IsDeleteOnClose asked for failed and the
  // file stays, so that the request that asked for it fails as well.
  void RemovalFailed() const;
  // True when the process behind this request runs as `sid`.
  bool IsRequestorUserSidEqualTo(std::span<const uint8_t> sid) const;
  // Files open on this mount.
  uint32_t NumberOfFileHandles() const;

  DOKAN_FILE_INFO* raw() const { return ptr_; }

 private:
  DOKAN_FILE_INFO* ptr_;
  const char16_t* rawPath_;
};

struct CreateData {
  uint32_t DesiredAccess = 0;
  uint32_t FileAttributes = 0;
  uint32_t ShareAccess = 0;
  uint32_t CreateDisposition = 0;
  uint32_t CreateOptions = 0;

  // Not a directory (0xc0000103) when the caller demands a directory.
  base::Error ReturningFileAllowed() const;
  // File is a directory (0xc00000ba) when the caller demands a non-directory.
  base::Error ReturningDirAllowed() const;
};

struct Stat {
  base::Time Creation, LastAccess, LastWrite;
  int64_t FileSize = 0;
  uint64_t FileIndex = 0;
  FileAttribute FileAttributes = 0;
  uint32_t VolumeSerialNumber = 0;
  uint32_t NumberOfLinks = 0;
  uint32_t ReparsePointTag = 0;
};

struct NamedStat : Stat {
  std::string Name;
  std::string ShortName;
};

struct FreeSpace {
  uint64_t FreeBytesAvailable = 0;
  uint64_t TotalNumberOfBytes = 0;
  uint64_t TotalNumberOfFreeBytes = 0;
};

struct VolumeInformation {
  std::string VolumeName;
  uint32_t VolumeSerialNumber = 0;
  uint32_t MaximumComponentLength = 0;
  uint32_t FileSystemFlags = 0;
  std::string FileSystemName;
};

using FindEntry = std::function<base::Error(const NamedStat&)>;

// One open file or directory.
class File {
 public:
  virtual ~File() = default;
  virtual base::Error CanDeleteDirectory(const base::Context& ctx, const FileInfo& fi) = 0;
  virtual base::Error CanDeleteFile(const base::Context& ctx, const FileInfo& fi) = 0;
  virtual void Cleanup(const base::Context& ctx, const FileInfo& fi) = 0;
  virtual void CloseFile(const base::Context& ctx, const FileInfo& fi) = 0;
  virtual base::Error FindFiles(const base::Context& ctx, const FileInfo& fi,
                                const std::string& pattern, const FindEntry& fill) = 0;
  virtual base::Error FlushFileBuffers(const base::Context& ctx, const FileInfo& fi) = 0;
  // A Stat may come with an error; both are passed on.
  virtual std::pair<std::optional<Stat>, base::Error> GetFileInformation(
      const base::Context& ctx, const FileInfo& fi) = 0;
  virtual base::Error GetFileSecurity(const base::Context& ctx, const FileInfo& fi,
                                      winacl::SecurityInformation si,
                                      winacl::SecurityDescriptor& sd) = 0;
  virtual base::Error LockFile(const base::Context& ctx, const FileInfo& fi, int64_t offset,
                               int64_t length) = 0;
  virtual std::pair<int, base::Error> ReadFile(const base::Context& ctx, const FileInfo& fi,
                                               std::span<uint8_t> buffer, int64_t offset) = 0;
  virtual base::Error SetAllocationSize(const base::Context& ctx, const FileInfo& fi,
                                        int64_t size) = 0;
  virtual base::Error SetEndOfFile(const base::Context& ctx, const FileInfo& fi,
                                   int64_t size) = 0;
  virtual base::Error SetFileAttributes(const base::Context& ctx, const FileInfo& fi,
                                        FileAttribute attributes) = 0;
  virtual base::Error SetFileSecurity(const base::Context& ctx, const FileInfo& fi,
                                      winacl::SecurityInformation si,
                                      winacl::SecurityDescriptor& sd) = 0;
  virtual base::Error SetFileTime(const base::Context& ctx, const FileInfo& fi,
                                  base::Time creation, base::Time last_access,
                                  base::Time last_write) = 0;
  virtual base::Error UnlockFile(const base::Context& ctx, const FileInfo& fi, int64_t offset,
                                 int64_t length) = 0;
  virtual std::pair<int, base::Error> WriteFile(const base::Context& ctx, const FileInfo& fi,
                                                std::span<const uint8_t> buffer,
                                                int64_t offset) = 0;
};

struct CreateResult {
  // With an error the binding keeps no handle: it closes a file that came
  // along at once, so that the file gives its reference back.
  std::shared_ptr<File> file;
  bool isDirectory = false;
  base::Error err;
};

// A mounted file system.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual CreateResult CreateFile(const base::Context& ctx, const FileInfo& fi,
                                  const CreateData& cd) = 0;
  virtual void ErrorPrint(const base::Error& err) = 0;
  // `fi` names the requester: only the process user learns the real values.
  virtual base::Result<FreeSpace> GetDiskFreeSpace(const base::Context& ctx,
                                                   const FileInfo& fi) = 0;
  virtual base::Result<VolumeInformation> GetVolumeInformation(const base::Context& ctx) = 0;
  virtual base::Error MoveFile(const base::Context& ctx, const std::shared_ptr<File>& source,
                               const FileInfo& source_fi, const std::string& new_path,
                               bool replace_existing) = 0;
  // The context an operation runs in, and a cancel function or none.
  virtual std::pair<base::Context, base::CancelFunc> WithContext(const base::Context& ctx) = 0;
};

}  // namespace dokan
