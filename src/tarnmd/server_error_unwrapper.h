// The error unwrapper that the metadata-server client installs on its
// connection: the status in a reply's error element becomes the metadata
// server's own error.
#pragma once

#include "serverstatus/unwrapper.h"
#include "tarnmd/server_errors.h"

namespace tarnmd {

class ServerErrorUnwrapper final : public serverstatus::StatusUnwrapper {
 public:
  ServerErrorUnwrapper() : StatusUnwrapper("ServerErrorUnwrapper", &ServerErrorFromStatus) {}
};

}  // namespace tarnmd
