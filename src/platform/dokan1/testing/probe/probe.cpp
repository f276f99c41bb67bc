// Mounts a MemFs at a temporary directory, removes the mount again at once,
// and prints DokanMain's result as "result=<code>". Tests run it where they
// need a machine of another kind (one without a FUSE device, say).
#include <cstdio>

#include "platform/dokan1/testing/library.h"
#include "platform/dokan1/testing/memfs.h"
#include "platform/dokan1/testing/mounted_fs.h"

int main() {
  auto library = dokan1::testing::LoadLibrary();
  if (!library.ok()) {
    std::fprintf(stderr, "%s\n", library.error().Message().c_str());
    return 1;
  }
  dokan1::testing::MemFs fs(*library);
  dokan1::testing::MountedFs mount(*library, fs);
  int result = mount.Mount();
  if (result == DOKAN_SUCCESS) {
    mount.RemoveMountPoint();
    result = mount.WaitForReturn().value_or(-100);
  }
  std::printf("result=%d\n", result);
  return 0;
}
