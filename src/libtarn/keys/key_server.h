// KeyServer: where the server halves of folder keys are kept; its calls come
// with the key servers themselves.
#pragma once

namespace libtarn {

class KeyServer {
 public:
  virtual ~KeyServer() = default;
  virtual void Shutdown() = 0;
};

}  // namespace libtarn
