// Open files and the file-info records of single callbacks.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dokan1/dokan.h"
#include "platform/dokan1/file_security.h"

namespace dokan1 {

// The process behind a request.
struct Requester {
  uint32_t uid;
  uint32_t gid;
  uint32_t pid;
};

// One open file or directory of the program, from a ZwCreateFile that
// succeeded to its CloseFile.
class OpenFile {
 public:
  OpenFile(std::u16string path, uint32_t access, std::optional<uint32_t> opener)
      : access(access), opener(opener), path_(std::move(path)) {}

  // Its current path; a rename of it or of a directory above it moves it. It
  // stays when the name is removed: the program knows the handle by it.
  std::u16string path() const;
  // The same into `out`, reusing its room.
  void copy_path(std::u16string& out) const;
  void set_path(std::u16string path);

  // What a request read of its security, for the requests that follow: kept
  // until a callback on it may have changed it (forget_security), and given
  // only to the same reader while the mount counts no change of security
  // elsewhere since `changes` (Mount::security_changes).
  std::optional<FileSecurity> kept_security(uint64_t changes, std::optional<uint32_t> reader) const;
  void keep_security(uint64_t changes, std::optional<uint32_t> reader, const FileSecurity& security);
  void forget_security();

  std::atomic<uint64_t> context{0};  // the program's Context
  const uint32_t access;             // the rights it was opened with
  const std::optional<uint32_t> opener;  // the uid of the user who opened it
  bool is_directory = false;         // written once, by the create
  bool delete_on_close = false;      // written by the one request that deletes
  bool nocache = false;              // opened for direct I/O; written by the create
  // Who closes it, when the close comes from a request; set by that request.
  std::optional<Requester> closer;

 private:
  struct KeptSecurity {
    uint64_t changes;
    std::optional<uint32_t> reader;
    FileSecurity security;
  };

  mutable std::mutex mu_;
  std::u16string path_;
  std::optional<KeptSecurity> security_;  // under mu_
};

// Receives the entries of a listing.
class Listing {
 public:
  virtual ~Listing() = default;
  // 0, or non-zero when no more entries fit.
  virtual int Add(const WIN32_FIND_DATAW& entry) = 0;
};

// The file-info record of one callback. While the callback runs the record is
// registered, so that the program can ask who made the request and hand
// listed entries back; the open file's Context is written back at the end.
class Call {
 public:
  Call(DOKAN_OPTIONS* options, OpenFile* file, const std::optional<Requester>& requester,
       Listing* listing = nullptr);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  DOKAN_FILE_INFO* info() { return &info_; }

 private:
  friend void* OpenRequestorToken(DOKAN_FILE_INFO* file_info);
  friend int FillFindData(WIN32_FIND_DATAW* entry, DOKAN_FILE_INFO* file_info);

  DOKAN_FILE_INFO info_{};
  OpenFile* file_;
  std::optional<Requester> requester_;
  Listing* listing_;
};

// DokanOpenRequestorToken: a token for the requester of a registered record.
void* OpenRequestorToken(DOKAN_FILE_INFO* file_info);

// The fill function handed to FindFiles and FindFilesWithPattern.
int FillFindData(WIN32_FIND_DATAW* entry, DOKAN_FILE_INFO* file_info);

}  // namespace dokan1
