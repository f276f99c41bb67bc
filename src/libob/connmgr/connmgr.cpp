/*
 * Runs every access to the connection table as a job on one serving task, so the table needs no
 * lock of its own. Queries and labels use Ask and wait for the answer; ApplyAll and the removal of
 * ended connections use Post and do not wait. WaitForClientType runs on the caller's thread and
 * polls the table through such queries, timed by the clock.
 */
#include "libob/connmgr/connmgr.h"

#include <algorithm>

#include "base/fatal.h"
#include "base/format.h"
#include "libob/errors/general_errors.h"

namespace libob {
namespace {

// The polling step of WaitForClientType: a new label may go unnoticed for up to this long.
constexpr base::Duration kClientTypeTick = base::kSecond;

}  // namespace

ServiceConnectionManager::ServiceConnectionManager(base::Clock& clock)
    : clock_(clock), table_(std::make_shared<Table>()), task_(std::make_shared<ServingTask>()) {}

// Jobs posted by ApplyAll hold a bare `this`, so the task is stopped before the members are
// destroyed.
ServiceConnectionManager::~ServiceConnectionManager() { task_->Stop(); }

ConnectionID ServiceConnectionManager::AddConnection(std::shared_ptr<rpc::Transporter> xp,
                                                     std::optional<base::Event> gone) {
  // Capturing `xp` by reference works because Ask returns only with the job's result. The counter
  // is raised before use, so the first ID is 1.
  ConnectionID id = task_->Ask<ConnectionID>([this, &xp] {
    ConnectionID id = ++table_->nxt;
    table_->lookup[id] = rpcConnection{xp, std::nullopt};
    return id;
  });
  if (gone) {
    // The removal must not keep the manager alive, nor run after it is gone.
    std::weak_ptr<ServingTask> task = task_;
    std::weak_ptr<Table> table = table_;
    gone->OnSet([task, table, id] {
      std::shared_ptr<ServingTask> t = task.lock();
      if (t) t->Post([table, id] {
        // Erasing by ID does nothing if the entry is already absent.
        if (std::shared_ptr<Table> tb = table.lock()) tb->lookup.erase(id);
      });
    });
  }
  return id;
}

std::shared_ptr<rpc::Transporter> ServiceConnectionManager::LookupConnection(ConnectionID id) {
  return task_->Ask<std::shared_ptr<rpc::Transporter>>([this, id]() -> std::shared_ptr<rpc::Transporter> {
    auto it = table_->lookup.find(id);
    return it == table_->lookup.end() ? nullptr : it->second.transporter;
  });
}

std::shared_ptr<rpc::Transporter> ServiceConnectionManager::LookupByClientType(oxbeam1::ClientType type) {
  return task_->Ask<std::shared_ptr<rpc::Transporter>>([this, type]() -> std::shared_ptr<rpc::Transporter> {
    // The map is ordered by ID, so among several connections of the same kind the lowest ID wins.
    for (const auto& [id, conn] : table_->lookup) {
      if (conn.details && conn.details->ClientType == type) return conn.transporter;
    }
    return nullptr;
  });
}

base::Error ServiceConnectionManager::Label(ConnectionID id, const oxbeam1::ClientDetails& details) {
  return task_->Ask<base::Error>([this, id, &details]() -> base::Error {
    auto it = table_->lookup.find(id);
    if (it == table_->lookup.end()) return NotFoundError(base::Format("connection %d not found", id));
    // Replaces any earlier label, so a connection has at most one kind at a time.
    it->second.details = details;
    return {};
  });
}

std::vector<oxbeam1::ClientDetails> ServiceConnectionManager::ListAllLabeledConnections() {
  return task_->Ask<std::vector<oxbeam1::ClientDetails>>([this] {
    std::vector<oxbeam1::ClientDetails> list;
    for (const auto& [id, conn] : table_->lookup) {
      if (conn.details) list.push_back(*conn.details);
    }
    // std::sort is not stable: the order among clients of the same kind is unspecified.
    std::sort(list.begin(), list.end(), byClientType());
    return list;
  });
}

bool ServiceConnectionManager::HasClientType(oxbeam1::ClientType type) {
  for (const oxbeam1::ClientDetails& d : ListAllLabeledConnections()) {
    if (d.ClientType == type) return true;
  }
  return false;
}

// Looks once at the start and then after each tick. With a timeout of 2.5 s it looks at 0, 1 and 2
// s, and at 2.5 s returns false without another look.
bool ServiceConnectionManager::WaitForClientType(oxbeam1::ClientType type, base::Duration timeout) {
  if (HasClientType(type)) return true;
  const base::Event deadline;
  std::unique_ptr<base::Timer> deadline_timer = clock_.AfterFunc(timeout, [deadline] { deadline.Set(); });
  for (;;) {
    const base::Event tick;
    std::unique_ptr<base::Timer> ticker = clock_.AfterFunc(kClientTypeTick, [tick] { tick.Set(); });
    // WaitAny gives the index of the event, so 0 means the tick and anything else the deadline.
    const bool ticked = base::WaitAny({tick, deadline}) == 0;
    // Stopped on both outcomes, since at the deadline the current ticker may still be armed.
    ticker->Stop();
    if (!ticked) return false;
    if (HasClientType(type)) {
      deadline_timer->Stop();
      return true;
    }
  }
}

void ServiceConnectionManager::ApplyAll(ApplyFn fn, std::function<void()> after) {
  task_->Post([this, fn = std::move(fn), after = std::move(after)] {
    for (const auto& [id, conn] : table_->lookup) {
      if (!fn(id, conn.transporter)) break;
    }
    // Runs even when `fn` ended the visits early or there was no connection to visit.
    if (after) after();
  });
}

// The destructor stops the task as well, so Stop is called twice on a manager that was shut down.
void ServiceConnectionManager::Shutdown() { task_->Stop(); }

std::string String(UIKind kind) {
  switch (kind) {
    case UIKind::GPGUI: return "GPGUI";
    case UIKind::IdentifyUI: return "IdentifyUI";
    case UIKind::LogUI: return "LogUI";
    case UIKind::LoginUI: return "LoginUI";
    case UIKind::ProveUI: return "ProveUI";
    case UIKind::SecretUI: return "SecretUI";
    case UIKind::ProvisionUI: return "ProvisionUI";
    case UIKind::PgpUI: return "PgpUI";
    case UIKind::UpdateUI: return "UpdateUI";
    case UIKind::VeldraUI: return "VeldraUI";
    case UIKind::RekeyUI: return "RekeyUI";
  }
  // Reached only by values outside the enumeration; a new kind needs its own case above.
  base::Fatal(base::Format("unhandled uikind: %d", static_cast<int>(kind)));
}

}  // namespace libob
