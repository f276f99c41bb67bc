/*
 * Implements a File whose operations all fail the same way. Each method passes its own name and
 * the call's FileInfo to Fail, which reports them to the mount's FileSystem and returns the status
 * to answer with. The other arguments are ignored, and the object keeps no state besides its
 * FileSystem, so one instance can serve many handles.
 */
#include "dokan/error_file.h"

#include "base/format.h"
#include "dokan/nt_status.h"

namespace dokan {
namespace {

class ErrorFile : public File {
 public:
  // Shares ownership, so the FileSystem stays alive for reporting as long as this object does.
  explicit ErrorFile(std::shared_ptr<FileSystem> fs) : fs_(std::move(fs)) {}

  base::Error CanDeleteDirectory(const base::Context&, const FileInfo& fi) override {
    return Fail("CanDeleteDirectory", fi);
  }
  base::Error CanDeleteFile(const base::Context&, const FileInfo& fi) override {
    return Fail("CanDeleteFile", fi);
  }
  void Cleanup(const base::Context&, const FileInfo& fi) override {
    (void)Fail("Cleanup", fi);  // reported; Cleanup has no result
  }
  void CloseFile(const base::Context&, const FileInfo& fi) override {
    (void)Fail("CloseFile", fi);  // reported; CloseFile has no result
  }
  // The FindEntry callback is not called, so the caller gets an error and no entries.
  base::Error FindFiles(const base::Context&, const FileInfo& fi, const std::string&,
                        const FindEntry&) override {
    return Fail("FindFiles", fi);
  }
  base::Error FlushFileBuffers(const base::Context&, const FileInfo& fi) override {
    return Fail("FlushFileBuffers", fi);
  }
  std::pair<std::optional<Stat>, base::Error> GetFileInformation(const base::Context&,
                                                                 const FileInfo& fi) override {
    // No Stat goes with the error, so there are no made-up attributes to mistake for real ones.
    return {std::nullopt, Fail("GetFileInformation", fi)};
  }
  // The descriptor is left as the caller passed it.
  base::Error GetFileSecurity(const base::Context&, const FileInfo& fi,
                              winacl::SecurityInformation, winacl::SecurityDescriptor&) override {
    return Fail("GetFileSecurity", fi);
  }
  base::Error LockFile(const base::Context&, const FileInfo& fi, int64_t, int64_t) override {
    return Fail("LockFile", fi);
  }
  std::pair<int, base::Error> ReadFile(const base::Context&, const FileInfo& fi,
                                       std::span<uint8_t>, int64_t) override {
    // A count of 0 matches the untouched buffer.
    return {0, Fail("ReadFile", fi)};
  }
  base::Error SetAllocationSize(const base::Context&, const FileInfo& fi, int64_t) override {
    return Fail("SetAllocationSize", fi);
  }
  base::Error SetEndOfFile(const base::Context&, const FileInfo& fi, int64_t) override {
    return Fail("SetEndOfFile", fi);
  }
  base::Error SetFileAttributes(const base::Context&, const FileInfo& fi,
                                FileAttribute) override {
    return Fail("SetFileAttributes", fi);
  }
  base::Error SetFileSecurity(const base::Context&, const FileInfo& fi,
                              winacl::SecurityInformation, winacl::SecurityDescriptor&) override {
    return Fail("SetFileSecurity", fi);
  }
  base::Error SetFileTime(const base::Context&, const FileInfo& fi, base::Time, base::Time,
                          base::Time) override {
    return Fail("SetFileTime", fi);
  }
  base::Error UnlockFile(const base::Context&, const FileInfo& fi, int64_t, int64_t) override {
    return Fail("UnlockFile", fi);
  }
  std::pair<int, base::Error> WriteFile(const base::Context&, const FileInfo& fi,
                                        std::span<const uint8_t>, int64_t) override {
    // A count of 0 tells the caller that none of the data was taken.
    return {0, Fail("WriteFile", fi)};
  }

 private:
  // Reporting is optional but the denial is not: with a null fs_ the message is skipped and the
  // status is still returned. For a read, the message is INVALID FILE: ReadFile followed by the
  // quoted path.
  base::Error Fail(const char* op, const FileInfo& fi) {
    if (fs_ != nullptr) fs_->ErrorPrint(base::NewError(base::Format("INVALID FILE: %s %q", op, fi.Path())));
    return NtStatus(STATUS_ACCESS_DENIED);
  }

  std::shared_ptr<FileSystem> fs_;
};

}  // namespace

// Accepts null, which gives a File that denies without reporting.
std::shared_ptr<File> NewErrorFile(std::shared_ptr<FileSystem> fs) {
  return std::make_shared<ErrorFile>(std::move(fs));
}

}  // namespace dokan
