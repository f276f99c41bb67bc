// What the program entry hands to the mount start-up.
#pragma once

#include <string>

#include "dokan/mount.h"
#include "libtarn/config/init_params.h"

namespace libdokan {

struct StartOptions {
  libtarn::InitParams TarnParams;
  std::string RuntimeDir;  // where the service-info file goes; empty for none
  std::string Label;
  dokan::Config DokanConfig;
  bool ForceMount = false;
  bool SkipMount = false;
  std::string MountPoint;  // empty: ask the local service
};

}  // namespace libdokan
