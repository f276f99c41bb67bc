// The program's callbacks, called the way a Windows caller's requests reach
// them: every method is one callback (or the short fixed sequence it belongs
// to) on one open file, answering 0 or a negative errno. Whatever a callback
// does, throwing included, ends in such an answer: the library is where the
// kernel's requests meet the program, and one request's failure is that
// request's alone.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>  // IWYU pragma: keep (else "struct statvfs" below declares one of ours)
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dokan1/calls.h"
#include "platform/dokan1/create_request.h"
#include "platform/dokan1/file_security.h"

namespace dokan1 {

class Mount;

class Program {
 public:
  // `requester` is none for calls that no request makes (the end of a mount).
  Program(Mount& mount, std::optional<Requester> requester)
      : mount_(mount), requester_(requester) {}

  // ZwCreateFile; the open file is the caller's until Close.
  int Create(const std::u16string& path, const CreateRequest& request,
             std::unique_ptr<OpenFile>* file);
  // Cleanup, then CloseFile. 0, or EIO when a removal asked for (Delete)
  // failed: the program's Cleanup kept the file.
  int Close(OpenFile* file);

  // Create, `fn(file)`, Close: for requests that come without a handle. A
  // failed Close fails the request that `fn` answered.
  template <typename Fn>
  int WithFile(const std::u16string& path, const CreateRequest& request, Fn fn) {
    std::unique_ptr<OpenFile> file;
    if (int err = Create(path, request, &file); err != 0) return err;
    const int result = fn(file.get());
    const int closed = Close(file.get());
    return result != 0 ? result : closed;
  }

  int GetInformation(OpenFile* file, BY_HANDLE_FILE_INFORMATION* info);
  // GetFileSecurityW for the owner, the group and the access list; without an
  // answer the file is the mounting user's, with no list. Valid until the
  // next callback.
  const FileSecurity& GetSecurity(OpenFile* file);
  // GetFileInformation and GetFileSecurityW as one stat. The permission bits
  // are the access list's, when the program keeps one, and otherwise follow
  // the read-only attribute alone; the inode number is the program's file
  // index (StatFromInformation).
  int Stat(OpenFile* file, struct stat* st);
  int Stat(OpenFile* file, struct stat* st, BY_HANDLE_FILE_INFORMATION* info);
  // The number of bytes read or written, or a negative errno. An append writes
  // with offset -1 and WriteToEndOfFile set.
  int Read(OpenFile* file, char* buffer, size_t size, off_t offset);
  int Write(OpenFile* file, const char* buffer, size_t size, off_t offset, bool append);
  int Flush(OpenFile* file);
  // FindFilesWithPattern ("*") when wired, else FindFiles. "Object name not
  // found" is an empty directory.
  int List(OpenFile* file, Listing& listing);
  int SetEndOfFile(OpenFile* file, off_t size);
  // The read-only attribute follows the write bits, and the rwx bits go to the
  // access list. A program that keeps no list keeps the read-only attribute
  // only: the mode then reads back as what was kept, and nothing that worked
  // without lists fails. Set-id and sticky bits have no Windows counterpart.
  int SetMode(OpenFile* file, mode_t mode);
  // UTIME_OMIT leaves a time alone; UTIME_NOW is the current time.
  int SetTimes(OpenFile* file, const timespec times[2]);
  // (uid_t)-1 and (gid_t)-1 leave the owner or group alone. The access list's
  // entries for the old owner and group go to the new ones, as a chown keeps
  // the mode.
  int SetOwner(OpenFile* file, uid_t uid, gid_t gid);
  // DeleteFileW or DeleteDirectory; on success the file is removed at Close.
  int Delete(OpenFile* file);
  int Move(OpenFile* file, const std::u16string& to, bool replace);
  int FreeSpace(struct statvfs* st);
  // GetVolumeInformationW's longest name, 0 when it gives none.
  uint32_t MaxComponentLength();

 private:
  template <typename Fn>
  NTSTATUS Run(const char* name, OpenFile* file, const std::u16string& path, Fn fn,
               Listing* listing = nullptr);
  NTSTATUS GetSecurityDescriptor(OpenFile* file, uint32_t parts, std::vector<uint8_t>* out);
  NTSTATUS SetSecurityDescriptor(OpenFile* file, uint32_t parts,
                                 const std::vector<uint8_t>& descriptor);
  int Result(NTSTATUS status);
  // The permission bits the program's answers give.
  static mode_t Permissions(const BY_HANDLE_FILE_INFORMATION& info, const FileSecurity& security);

  Mount& mount_;
  std::optional<Requester> requester_;

  // What this request has read of one file, each of the two kept until a
  // callback may have changed it (ChangesOf): asked twice in one request,
  // the program is asked once.
  struct Known {
    OpenFile* file = nullptr;
    std::optional<BY_HANDLE_FILE_INFORMATION> info;
    std::optional<FileSecurity> security;
  };
  Known known_;
};

}  // namespace dokan1
