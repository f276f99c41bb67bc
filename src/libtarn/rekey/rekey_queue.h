// RekeyQueue: folders that need a rekey, handed to their engines at a
// bounded rate. Any task may call it.
#pragma once

#include "tlf/id.h"

namespace libtarn {

class RekeyQueue {
 public:
  virtual ~RekeyQueue() = default;

  // Never waits for room.
  virtual void Enqueue(const tlf::ID& id) = 0;
  virtual bool IsRekeyPending(const tlf::ID& id) = 0;
  virtual void Shutdown() = 0;
};

}  // namespace libtarn
