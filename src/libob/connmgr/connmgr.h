// The service role's registry of its clients' RPC connections: numbers them,
// keeps what each client said of itself, finds them by number or kind, and
// runs a function over all of them (how notifications fan out). Its table
// belongs to one serving task.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/duration.h"
#include "base/event.h"
#include "libob/connmgr/serving_task.h"
#include "libob/globals/components.h"
#include "protocol/oxbeam1/oxbeam1.h"
#include "rpc/transport.h"

namespace libob {

// The number of a client connection: from 1, never reused.
using ConnectionID = int;

// Visits one connection; false stops the visits.
using ApplyFn = std::function<bool(ConnectionID id, const std::shared_ptr<rpc::Transporter>& xp)>;

// Orders client details by client kind, ascending.
struct byClientType {
  bool operator()(const oxbeam1::ClientDetails& a, const oxbeam1::ClientDetails& b) const {
    return static_cast<int>(a.ClientType) < static_cast<int>(b.ClientType);
  }
};

class ServiceConnectionManager : public ConnectionManager {
 public:
  // Starts no thread: the serving task starts with the first request. The
  // clock times WaitForClientType.
  explicit ServiceConnectionManager(base::Clock& clock = base::SystemClock());
  ~ServiceConnectionManager() override;

  // Registers an unlabelled connection. When `gone` is given, the connection
  // leaves the table once that event is set (its transport's end, say).
  ConnectionID AddConnection(std::shared_ptr<rpc::Transporter> xp, std::optional<base::Event> gone = std::nullopt);
  // None when the ID is not registered.
  std::shared_ptr<rpc::Transporter> LookupConnection(ConnectionID id);
  // A labelled connection of that kind; none when there is none.
  std::shared_ptr<rpc::Transporter> LookupByClientType(oxbeam1::ClientType type);
  // NotFoundError "connection %d not found" for an unknown ID.
  base::Error Label(ConnectionID id, const oxbeam1::ClientDetails& details);
  // The details of the labelled connections, by client kind.
  std::vector<oxbeam1::ClientDetails> ListAllLabeledConnections();
  // Whether a client of that kind is labelled now or, checked once a second,
  // before `timeout` has passed.
  bool WaitForClientType(oxbeam1::ClientType type, base::Duration timeout);
  // Hands `fn` to the serving task, which calls it for each connection until
  // it returns false, then `after` if given; returns before the calls. Both
  // run on the serving task and must make no request of the manager.
  void ApplyAll(ApplyFn fn, std::function<void()> after = nullptr);
  // Stops the serving task; no request may follow.
  void Shutdown() override;

 private:
  struct rpcConnection {
    std::shared_ptr<rpc::Transporter> transporter;
    std::optional<oxbeam1::ClientDetails> details;
  };
  struct Table {
    ConnectionID nxt = 0;
    std::map<ConnectionID, rpcConnection> lookup;
  };

  bool HasClientType(oxbeam1::ClientType type);

  base::Clock& clock_;
  std::shared_ptr<Table> table_;  // reached only on the serving task
  std::shared_ptr<ServingTask> task_;
};

// The kinds of user-interface protocols a client can serve.
enum class UIKind : int {
  GPGUI = 0,
  IdentifyUI = 1,
  LogUI = 2,
  LoginUI = 3,
  ProveUI = 4,
  SecretUI = 5,
  ProvisionUI = 6,
  PgpUI = 7,
  UpdateUI = 8,
  VeldraUI = 9,
  RekeyUI = 10,
};

// The kind's name; any other value is a programming error.
std::string String(UIKind kind);

}  // namespace libob
