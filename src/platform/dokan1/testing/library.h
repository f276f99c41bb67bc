// The Dokan library as a program reaches it: loaded at run time from its
// absolute path, with its entry points resolved by name.
#pragma once

#include <string>

#include "base/result.h"
#include "platform/dokan1/dokan.h"

namespace dokan1::testing {

struct Library {
  DokanMainFunction main = nullptr;
  DokanRemoveMountPointFunction remove_mount_point = nullptr;
  DokanOpenRequestorTokenFunction open_requestor_token = nullptr;
};

// Where the build put libdokan1.so.
std::string LibraryPath();

// Loads the library once per process.
base::Result<Library> LoadLibrary();

}  // namespace dokan1::testing
