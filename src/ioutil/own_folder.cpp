/*
 * Looks the folder up once and judges its type, owner and permission bits from that one answer,
 * returning the first reason that applies.
 */
#include "ioutil/own_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/format.h"
#include "ioutil/errors.h"

namespace ioutil {
namespace {

// The mask drops the file type bits, so a folder's 040775 prints as "0775".
std::string Mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::string NotOwnFolderError::Message() const {
  return base::Format("%q is not a folder of this user that no other user can change: %s", path_, reason_);
}

base::Error CheckOwnFolder(std::string_view path, uint32_t closed, Links links) {
  const std::string name(path);
  struct stat st;
  const int rc = links == Links::kFollow ? stat(name.c_str(), &st) : lstat(name.c_str(), &st);
  if (rc != 0) return base::Error(PathError("stat", name, errno));
  // Can hold only after lstat, as stat follows the link. It stands before the folder test, which a
  // link would also fail, with a vaguer reason.
  if (S_ISLNK(st.st_mode)) return base::Error(NotOwnFolderError(name, "it is a symbolic link"));
  if (!S_ISDIR(st.st_mode)) return base::Error(NotOwnFolderError(name, "it is not a folder"));
  if (st.st_uid != geteuid()) {
    return base::Error(NotOwnFolderError(
        name, base::Format("it is owned by user %d, not by this user (%d)", st.st_uid, geteuid())));
  }
  // With `closed` 022, a mode of 0775 leaves 020 and is refused, and the message suggests 0755.
  if ((st.st_mode & closed) != 0) {
    return base::Error(NotOwnFolderError(
        name, base::Format("its mode %s opens it to other users; make it %s", Mode(st.st_mode),
                           Mode(st.st_mode & ~closed))));
  }
  return {};
}

}  // namespace ioutil
