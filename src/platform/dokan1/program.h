// The program's callbacks, called the way a Windows caller's requests reach
// them: every method is one callback (or the short fixed sequence it belongs
// to) on one open file, answering 0 or a negative errno.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/dokan1/calls.h"
#include "platform/dokan1/create_request.h"

namespace dokan1 {

class Mount;

class Program {
 public:
  // `requester` is none for calls that no request makes (the end of a mount).
  Program(Mount& mount, std::optional<Requester> requester)
      : mount_(mount), requester_(requester) {}

  // ZwCreateFile. On success the open file belongs to the mount until Close.
  int Create(const std::u16string& path, const CreateRequest& request, OpenFile** file);
  // Cleanup, then CloseFile; the file is gone afterwards.
  void Close(OpenFile* file);

  // Create, `fn(file)`, Close: for requests that come without a handle.
  template <typename Fn>
  int WithFile(const std::u16string& path, const CreateRequest& request, Fn fn) {
    OpenFile* file = nullptr;
    if (int err = Create(path, request, &file); err != 0) return err;
    const int result = fn(file);
    Close(file);
    return result;
  }

  int GetInformation(OpenFile* file, BY_HANDLE_FILE_INFORMATION* info);
  // GetFileInformation, then the owner and group from GetFileSecurityW.
  int Stat(OpenFile* file, struct stat* st);
  // The number of bytes read or written, or a negative errno. An append writes
  // with offset -1 and WriteToEndOfFile set.
  int Read(OpenFile* file, char* buffer, size_t size, off_t offset);
  int Write(OpenFile* file, const char* buffer, size_t size, off_t offset, bool append);
  int Flush(OpenFile* file);
  // FindFilesWithPattern ("*") when wired, else FindFiles. "Object name not
  // found" is an empty directory.
  int List(OpenFile* file, Listing& listing);
  int SetEndOfFile(OpenFile* file, off_t size);
  // The read-only attribute follows the write bits; other bits have no
  // Windows counterpart.
  int SetMode(OpenFile* file, mode_t mode);
  // UTIME_OMIT leaves a time alone; UTIME_NOW is the current time.
  int SetTimes(OpenFile* file, const timespec times[2]);
  // (uid_t)-1 and (gid_t)-1 leave the owner or group alone.
  int SetOwner(OpenFile* file, uid_t uid, gid_t gid);
  // DeleteFileW or DeleteDirectory; on success the file is removed at Close.
  int Delete(OpenFile* file);
  int Move(OpenFile* file, const std::u16string& to, bool replace);
  int FreeSpace(struct statvfs* st);

 private:
  template <typename Fn>
  NTSTATUS Run(const char* name, OpenFile* file, const std::u16string& path, Fn fn,
               Listing* listing = nullptr);
  int Result(NTSTATUS status);

  Mount& mount_;
  std::optional<Requester> requester_;
};

}  // namespace dokan1
