// The library's entry points.
#include "platform/dokan1/calls.h"
#include "platform/dokan1/dokan.h"
#include "platform/dokan1/mount.h"

DOKAN_API int DokanMain(DOKAN_OPTIONS* options, DOKAN_OPERATIONS* operations) {
  return dokan1::Mount::Main(options, operations);
}

// Whatever truthy result Remove gives, callers receive exactly 1, and 0 otherwise, because the
// exported signature carries an int32_t and not a bool.
DOKAN_API int32_t DokanRemoveMountPoint(const char16_t* mount_point) {
  return dokan1::Mount::Remove(mount_point) ? 1 : 0;
}

DOKAN_API void* DokanOpenRequestorToken(DOKAN_FILE_INFO* file_info) {
  return dokan1::OpenRequestorToken(file_info);
}
