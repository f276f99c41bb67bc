/*
 * Hands enqueued folders to the request function from one worker thread, in the order they came.
 * Enqueue marks a folder pending and puts it in the bounded queue or, when that has no room, in
 * the overflow list. The worker receives a folder, refills the queue from the overflow, waits for
 * a token, makes the request and only then clears the mark. The pending set, the overflow list and
 * the cancel function are shared between threads under mu_.
 */
#include "libtarn/rekey/rekey_queue_standard.h"

#include "libtarn/config/config.h"
#include "libtarn/rekey/rekey_log.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

constexpr size_t kRekeyQueueSize = 1024;
constexpr int kRekeysPerSecond = 16;
constexpr int kRekeyBurst = 64;

}  // namespace

RekeyQueueStandard::RekeyQueueStandard(Config& config, rekeyRequester requestRekey)
    : singleOp_(config.Mode() == InitMode::SingleOp),
      requestRekey_(std::move(requestRekey)),
      log_(rekeyLogger(config, "RQ")),
      limiter_(config.Clock(), kRekeysPerSecond, kRekeyBurst),
      queue_(kRekeyQueueSize) {
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  ctx_ = ctx;
  cancel_ = cancel;
}

void RekeyQueueStandard::Start() {
  if (!singleOp_) worker_ = std::thread([this] { work(ctx_); });
}

RekeyQueueStandard::~RekeyQueueStandard() {
  Shutdown();
  if (worker_.joinable()) worker_.join();
}

void RekeyQueueStandard::Enqueue(const tlf::ID& id) {
  std::unique_lock lock(mu_);
  pendings_.insert(id);
  // Behind the folders that overflowed before, so that the order holds.
  if (overflow_.empty() && queue_.TrySend(id)) return;
  log_->CDebugf(base::Context::Background(), "Rekey queue is full; enqueuing %s in the background", id.String());
  overflow_.push_back(id);
}

void RekeyQueueStandard::refill() {
  std::unique_lock lock(mu_);
  while (!overflow_.empty() && queue_.TrySend(overflow_.front())) overflow_.pop_front();
}

bool RekeyQueueStandard::IsRekeyPending(const tlf::ID& id) {
  std::shared_lock lock(mu_);
  return pendings_.count(id) > 0;
}

void RekeyQueueStandard::Shutdown() {
  {
    std::unique_lock lock(mu_);
    // An empty cancel_ means that a shutdown has already begun, so one caller alone cancels and
    // joins.
    if (!cancel_) return;
    cancel_();
    cancel_ = nullptr;
  }
  // A hand-off under way ends first, so none reaches a facade that is
  // shutting down.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void RekeyQueueStandard::work(base::Context ctx) {
  for (;;) {
    // The context is checked first, so that a cancelled worker stops even while folders are still
    // queued.
    base::Result<tlf::ID> next = ctx.Done().IsSet() ? base::Result<tlf::ID>(ctx.Err()) : queue_.Receive(ctx);
    if (!next.ok()) {
      log_->CDebugf(ctx, "Rekey queue background routine context done: %v", "{}");
      return;
    }
    // The receive has just freed a slot. Enqueue adds to the overflow for as long as it holds
    // anything, so this is the only way out of it.
    refill();
    const tlf::ID& id = next.value();
    // A folder whose wait is cancelled is not handed on and keeps its pending mark.
    if (base::Error err = limiter_.Wait(ctx)) {
      log_->CDebugf(ctx, "Waiting on rate limiter for tlf=%v error: %v", id.String(), err);
      return;
    }
    // The background context keeps Shutdown's cancel from cutting short a request that has begun.
    requestRekey_(base::Context::Background(), id);
    std::unique_lock lock(mu_);
    // The mark is per folder, not per copy: with x queued twice, the first hand-off clears it.
    pendings_.erase(id);
  }
}

std::shared_ptr<RekeyQueue> NewRekeyQueueStandard(Config& config, rekeyRequester requestRekey) {
  auto queue = std::make_shared<RekeyQueueStandard>(config, std::move(requestRekey));
  queue->Start();
  return queue;
}

}  // namespace libtarn
