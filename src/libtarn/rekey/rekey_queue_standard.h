// The standard rekey queue: folders to rekey are marked pending and handed,
// one at a time and at most 16 a second after a burst of 64, to the request
// function (the facade's RequestRekey), which only asks the folder's rekey
// machine for a rekey.
//
// One worker thread, started by Start, takes the queue until Shutdown. A
// folder that finds the queue full waits in an overflow list, which the
// worker moves into the queue as it makes room; Enqueue never waits for room.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <shared_mutex>
#include <thread>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "libtarn/rekey/rekey_queue.h"
#include "libtarn/rekey/token_bucket.h"
#include "tlf/id.h"

namespace logger {
class Logger;
}

namespace libtarn {

class Config;

using rekeyRequester = std::function<void(const base::Context&, const tlf::ID&)>;

class RekeyQueueStandard final : public RekeyQueue {
 public:
  // Starts nothing: Start does.
  RekeyQueueStandard(Config& config, rekeyRequester requestRekey);
  RekeyQueueStandard(const RekeyQueueStandard&) = delete;
  RekeyQueueStandard& operator=(const RekeyQueueStandard&) = delete;
  ~RekeyQueueStandard() override;

  // Starts the worker; once only. In the single-operation mode no worker
  // runs: folders stay pending.
  void Start();

  void Enqueue(const tlf::ID& id) override;
  bool IsRekeyPending(const tlf::ID& id) override;
  // Ends the worker at its next wait and waits for it; a second call does
  // nothing.
  void Shutdown() override;

 private:
  void work(base::Context ctx);
  // Moves overflowed folders into the queue while it has room.
  void refill();

  const bool singleOp_;
  const rekeyRequester requestRekey_;
  const std::shared_ptr<logger::Logger> log_;
  tokenBucket limiter_;
  base::BoundedQueue<tlf::ID> queue_;
  std::shared_mutex mu_;
  base::Context ctx_ = base::Context::Background();  // the worker's, until Shutdown cancels it
  base::CancelFunc cancel_;
  std::set<tlf::ID> pendings_;
  // Folders that found the queue full, oldest first; guarded by mu_.
  std::deque<tlf::ID> overflow_;
  std::thread worker_;
};

// The registry's maker, which starts the queue: requests go to the
// configuration's facade.
std::shared_ptr<RekeyQueue> NewRekeyQueueStandard(Config& config, rekeyRequester requestRekey);

}  // namespace libtarn
