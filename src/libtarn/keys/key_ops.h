// KeyOps: the key operations the registry holds; their calls come with the
// key operations themselves.
#pragma once

namespace libtarn {

class KeyOps {
 public:
  virtual ~KeyOps() = default;
};

}  // namespace libtarn
