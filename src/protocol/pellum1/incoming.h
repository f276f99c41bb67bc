// The push service's incoming protocol as an implementation interface. Only
// the records and this interface exist: no stubs and no served table, since
// nothing here speaks the protocol.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "protocol/pellum1/records.h"

namespace pellum1 {

class IncomingInterface {
 public:
  virtual ~IncomingInterface() = default;
  virtual base::Error ConsumeMessage(const base::Context& ctx, const Message& m) = 0;
  virtual base::Error ConsumePublishMessage(const base::Context& ctx, const Message& m) = 0;
  virtual base::Result<std::vector<ConnectedUser>> DescribeConnectedUsers(const base::Context& ctx,
                                                                          const std::vector<UID>& uids) = 0;
  virtual base::Result<std::vector<ConnectedUser>> DescribeConnectedUsersInternal(const base::Context& ctx,
                                                                                  const std::vector<UID>& uids) = 0;
  virtual base::Result<std::string> Ping(const base::Context& ctx) = 0;
  virtual base::Result<pellum1::State> State(const base::Context& ctx, const StateArg& arg) = 0;
  virtual base::Result<pellum1::State> StateByCategoryPrefix(const base::Context& ctx,
                                                             const StateByCategoryPrefixArg& arg) = 0;
  virtual base::Result<SyncResult> Sync(const base::Context& ctx, const SyncArg& arg) = 0;
  virtual base::Result<std::string> Version(const base::Context& ctx, const UID& uid) = 0;
};

}  // namespace pellum1
