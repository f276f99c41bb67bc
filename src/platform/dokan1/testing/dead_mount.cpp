/*
 * Mounts a FUSE file system on a fresh /dev/fuse descriptor and closes that descriptor without
 * serving a request.
 */
#include "platform/dokan1/testing/dead_mount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace dokan1::testing {

bool MountDeadFuse(const std::string& dir, const std::string& name) {
  const int device = open("/dev/fuse", O_RDWR);
  if (device < 0) return false;
  // The kernel finds the connection by this descriptor number, so it must still be open during
  // mount(); rootmode is octal, 40000 being a directory.
  const std::string data = "fd=" + std::to_string(device) + ",rootmode=40000,user_id=0,group_id=0";
  const std::string type = "fuse." + name;
  const bool mounted = mount(name.c_str(), dir.c_str(), type.c_str(), MS_NOSUID | MS_NODEV, data.c_str()) == 0;
  close(device);
  return mounted;
}

}  // namespace dokan1::testing
