// The standard rekey queue: folders to rekey are marked pending and handed,
// one at a time and at most 16 a second after a burst of 64, to the request
// function (the facade's RequestRekey), which only asks the folder's rekey
// machine for a rekey.
//
// One worker thread takes the queue until Shutdown. A folder that finds the
// queue full is queued by a thread of its own. The queue joins its threads
// when it is destroyed; Enqueue never waits for room.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <vector>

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
  // In the single-operation mode no worker runs: folders stay pending.
  RekeyQueueStandard(Config& config, rekeyRequester requestRekey);
  RekeyQueueStandard(const RekeyQueueStandard&) = delete;
  RekeyQueueStandard& operator=(const RekeyQueueStandard&) = delete;
  ~RekeyQueueStandard() override;

  void Enqueue(const tlf::ID& id) override;
  bool IsRekeyPending(const tlf::ID& id) override;
  // Ends the worker at its next wait and waits for it; a second call does
  // nothing.
  void Shutdown() override;

 private:
  void work(base::Context ctx);

  const rekeyRequester requestRekey_;
  const std::shared_ptr<logger::Logger> log_;
  tokenBucket limiter_;
  base::BoundedQueue<tlf::ID> queue_;
  // Ends the overflow threads when the queue is destroyed.
  std::pair<base::Context, base::CancelFunc> alive_;
  std::shared_mutex mu_;
  base::CancelFunc cancel_;
  std::set<tlf::ID> pendings_;
  std::mutex threadsMu_;
  std::vector<std::thread> overflows_;
  std::thread worker_;
};

// The registry's maker: requests go to the configuration's facade.
std::shared_ptr<RekeyQueue> NewRekeyQueueStandard(Config& config, rekeyRequester requestRekey);

}  // namespace libtarn
