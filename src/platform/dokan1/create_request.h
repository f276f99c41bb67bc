// The ZwCreateFile arguments with which a Windows caller would open a file for
// what a Linux call asks.
#pragma once

#include <cstdint>

namespace dokan1 {

struct CreateRequest {
  uint32_t desired_access;
  uint32_t file_attributes;
  uint32_t share_access;
  uint32_t create_disposition;
  uint32_t create_options;

  friend bool operator==(const CreateRequest&, const CreateRequest&) = default;
};

// open(2) and creat(2) of a file, by their flags: the access mode gives the
// rights, O_CREAT / O_EXCL / O_TRUNC the disposition (FILE_CREATE,
// FILE_OVERWRITE_IF, FILE_OPEN_IF, FILE_OVERWRITE, FILE_OPEN), O_DIRECT and
// O_SYNC the buffering options.
CreateRequest OpenFileRequest(int flags);

// Opening a directory to list it.
CreateRequest ListDirectoryRequest();
// mkdir(2).
CreateRequest MakeDirectoryRequest();
// Reading attributes and security without a handle (stat).
CreateRequest QueryRequest();
// Opening for deletion: unlink(2) a file, rmdir(2) a directory.
CreateRequest DeleteRequest(bool directory);
// Opening the source of a rename.
CreateRequest RenameRequest();
// Changing attributes and times (utimens), permissions (chmod: the read-only
// attribute and the access list) or the owner (chown).
CreateRequest WriteAttributesRequest();
CreateRequest WritePermissionsRequest();
CreateRequest WriteOwnerRequest();
// truncate(2) without a handle.
CreateRequest TruncateRequest();

// One open for several of the requests above (FILE_OPEN each): every right
// and option of both.
CreateRequest Combine(const CreateRequest& a, const CreateRequest& b);

}  // namespace dokan1
