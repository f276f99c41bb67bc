// A verified header made without verification, for tests only: it lives in
// the testing folder so that no production code can reach it.
#pragma once

#include "protocol/chat1/chat1.h"

namespace chat1::testing {

// The header's fields, shared rather than copied; no merkle root.
inline MessageClientHeaderVerified ToVerifiedForTesting(const MessageClientHeader& h) {
  return MessageClientHeaderVerified{.Conv = h.Conv,
                                     .TlfName = h.TlfName,
                                     .TlfPublic = h.TlfPublic,
                                     .MessageType = h.MessageType,
                                     .Prev = h.Prev,
                                     .Sender = h.Sender,
                                     .SenderDevice = h.SenderDevice,
                                     .OutboxID = h.OutboxID,
                                     .OutboxInfo = h.OutboxInfo};
}

}  // namespace chat1::testing
