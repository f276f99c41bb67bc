// Whether a folder is this user's own: owned by the process's user, and with
// none of the given permission bits set, so that no other user can add to it,
// rename or remove what it holds (and, with the read bits closed too, look
// inside). What another user could change there is not the user's to keep.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ioutil {

// Writable by the owner only.
inline constexpr uint32_t kOthersWrite = 022;
// Open to the owner only.
inline constexpr uint32_t kOthersAny = 077;

// "%q is not a folder of this user that no other can change: ...".
class NotOwnFolderError : public base::ErrorBase {
 public:
  NotOwnFolderError(std::string path, std::string reason) : path_(std::move(path)), reason_(std::move(reason)) {}
  std::string Message() const override;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string reason_;
};

enum class Links { kFollow, kRefuse };

// Success when `path` is a folder owned by the process's user with none of
// the `closed` bits set; NotOwnFolderError when it is another's, open to
// others, not a folder, or (with Links::kRefuse) a symbolic link; Stat's
// error when it cannot be looked at.
base::Error CheckOwnFolder(std::string_view path, uint32_t closed = kOthersWrite, Links links = Links::kFollow);

}  // namespace ioutil
