// Why a message could not leave the outbox.
#pragma once

#include <cstdint>

namespace chat1 {

enum class OutboxErrorType : int32_t {
  MISC = 0,
  OFFLINE = 1,
  IDENTIFY = 2,
  TOOLONG = 3,
  DUPLICATE = 4,
};

}  // namespace chat1
