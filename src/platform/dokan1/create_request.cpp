#include "platform/dokan1/create_request.h"

#include <fcntl.h>

#include "platform/dokan1/dokan.h"

namespace dokan1 {
namespace {

// Linux has no share modes: every open lets every other open proceed.
constexpr uint32_t kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

CreateRequest MakeCreateRequest(uint32_t access, uint32_t disposition, uint32_t options,
                                uint32_t attributes = 0) {
  return CreateRequest{access | SYNCHRONIZE, attributes, kShareAll, disposition, options};
}

uint32_t Disposition(int flags) {
  const bool create = flags & O_CREAT;
  const bool truncate = flags & O_TRUNC;
  if (create && (flags & O_EXCL)) return FILE_CREATE;
  if (create) return truncate ? FILE_OVERWRITE_IF : FILE_OPEN_IF;
  return truncate ? FILE_OVERWRITE : FILE_OPEN;
}

}  // namespace

CreateRequest OpenFileRequest(int flags) {
  uint32_t access = FILE_GENERIC_READ;
  if ((flags & O_ACCMODE) == O_WRONLY) access = FILE_GENERIC_WRITE;
  if ((flags & O_ACCMODE) == O_RDWR) access = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
  uint32_t options = FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT;
  if (flags & O_DIRECT) options |= FILE_NO_INTERMEDIATE_BUFFERING;
  if (flags & O_DSYNC) options |= FILE_WRITE_THROUGH;
  const uint32_t attributes = (flags & O_CREAT) ? FILE_ATTRIBUTE_NORMAL : 0;
  return MakeCreateRequest(access, Disposition(flags), options, attributes);
}

CreateRequest ListDirectoryRequest() {
  return MakeCreateRequest(FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_OPEN,
                           FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT);
}

CreateRequest MakeDirectoryRequest() {
  return MakeCreateRequest(FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_CREATE,
                           FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, FILE_ATTRIBUTE_NORMAL);
}

CreateRequest QueryRequest() { return MakeCreateRequest(FILE_READ_ATTRIBUTES | READ_CONTROL, FILE_OPEN, 0); }

CreateRequest DeleteRequest(bool directory) {
  return MakeCreateRequest(DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN,
                           directory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE);
}

CreateRequest RenameRequest() { return MakeCreateRequest(DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0); }

CreateRequest WriteAttributesRequest() {
  return MakeCreateRequest(FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_OPEN, 0);
}

CreateRequest WritePermissionsRequest() {
  return MakeCreateRequest(FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | READ_CONTROL | WRITE_DAC,
                           FILE_OPEN, 0);
}

CreateRequest WriteOwnerRequest() {
  return MakeCreateRequest(FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_OWNER, FILE_OPEN, 0);
}

CreateRequest TruncateRequest() {
  return MakeCreateRequest(FILE_WRITE_DATA | FILE_READ_ATTRIBUTES, FILE_OPEN,
                           FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT);
}

CreateRequest Combine(const CreateRequest& a, const CreateRequest& b) {
  CreateRequest both = a;
  both.desired_access |= b.desired_access;
  both.create_options |= b.create_options;
  return both;
}

}  // namespace dokan1
