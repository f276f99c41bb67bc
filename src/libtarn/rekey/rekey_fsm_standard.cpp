/*
 * Runs a rekey state machine as three state objects, idle, scheduled and started, driven by one
 * loop thread. Callers, timers and rekey threads put events into a shared inbox; the loop takes
 * them one at a time, lets the current state react and swaps in the state it returns, if any. A
 * request leads from idle to scheduled, the timer's event to started, and the finished event
 * either back to scheduled for another round or to idle. Since states are touched on the loop
 * thread alone, they need no locks.
 */
#include "libtarn/rekey/rekey_fsm_standard.h"

#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/bounded_queue.h"
#include "base/clock.h"
#include "base/format.h"
#include "libtarn/config/config.h"
#include "libtarn/rekey/rekey_events.h"
#include "libtarn/rekey/rekey_log.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

constexpr size_t kRekeyEventQueueSize = 1024;
constexpr base::Duration kRekeyKickoffDelay = base::kMillisecond;

// The machine's event queue, shared with its timers and rekey tasks so that
// an event sent late finds a closed machine rather than a destroyed one.
struct rekeyInbox {
  rekeyInbox() : shutdown(base::Context::Background().WithCancel()) {}

  // Waits while the queue is full; once shut down, returns at once.
  void Event(RekeyEvent event) {
    // Checked before the send so that a closed machine drops events even while its queue still has
    // room.
    if (shutdownCtx.Done().IsSet()) return;
    (void)reqs.Send(shutdownCtx, std::move(event));  // a refused send means the machine has shut down
  }

  base::BoundedQueue<RekeyEvent> reqs{kRekeyEventQueueSize};
  // Its context ends when the machine shuts down.
  std::pair<base::Context, base::CancelFunc> shutdown;
  // These two refer into this object's own pair, so an inbox has to stay where it was built; the
  // machine makes one with make_shared and passes around the pointer.
  const base::Context& shutdownCtx = shutdown.first;
  const base::CancelFunc& closeShutdown = shutdown.second;
};

class rekeyFSM;

class rekeyState {
 public:
  virtual ~rekeyState() = default;
  // The next state, or null to stay in this one.
  virtual std::unique_ptr<rekeyState> reactToEvent(const RekeyEvent& event) = 0;
  virtual const char* name() const = 0;
};

class rekeyFSM final : public RekeyFSM {
 public:
  // Starts nothing: Start does.
  explicit rekeyFSM(rekeyFSMEngine engine);
  ~rekeyFSM() override;

  // Starts the loop; once only.
  void Start();

  void Event(RekeyEvent event) override { inbox_->Event(std::move(event)); }
  void Shutdown() override { Event(RekeyEvent{rekeyEventType::rekeyShutdownEvent}); }
  void listenOnEvent(rekeyEventType kind, std::function<void(const RekeyEvent&)> onEvent, bool repeatedly) override;

  // For the states.
  std::unique_ptr<rekeyState> idle();
  std::unique_ptr<rekeyState> scheduled(base::Duration delay, rekeyTask task);
  std::unique_ptr<rekeyState> started(rekeyTask task);
  std::unique_ptr<base::Timer> sendAfter(base::Duration delay, rekeyEventType kind);
  base::Clock& clock() { return *engine_.config->Clock(); }
  base::Duration promptWaitTime() { return engine_.config->RekeyWithPromptWaitTime(); }
  const std::shared_ptr<logger::Logger>& log() const { return log_; }

 private:
  struct listener {
    bool repeatedly = false;
    std::function<void(const RekeyEvent&)> onEvent;
  };

  void loop();
  void triggerCallbacksForTest(const RekeyEvent& event);

  // Declaration order matters here: log_ is built from engine_.config, so engine_ has to come
  // first.
  const rekeyFSMEngine engine_;
  const std::shared_ptr<logger::Logger> log_;
  const std::shared_ptr<rekeyInbox> inbox_ = std::make_shared<rekeyInbox>();
  std::unique_ptr<rekeyState> current_;  // the loop's alone
  std::thread rekeyThread_;              // the loop's alone
  std::mutex muListeners_;
  std::map<rekeyEventType, std::vector<listener>> listeners_;
  std::thread loop_;
};

class rekeyStateIdle final : public rekeyState {
 public:
  explicit rekeyStateIdle(rekeyFSM* fsm) : fsm_(fsm) {}
  const char* name() const override { return "rekeyStateIdle"; }

  std::unique_ptr<rekeyState> reactToEvent(const RekeyEvent& event) override {
    // Every other kind is ignored when idle, and so is a request without its record.
    if (event.eventType == rekeyEventType::rekeyRequestEvent && event.request) {
      return fsm_->scheduled(event.request->delay, event.request->task);
    }
    return nullptr;
  }

 private:
  rekeyFSM* fsm_;
};

class rekeyStateScheduled final : public rekeyState {
 public:
  rekeyStateScheduled(rekeyFSM* fsm, base::Duration delay, rekeyTask task) : fsm_(fsm), task_(std::move(task)) {
    // Each scheduled state gives the shared context the machine's logger, so a request merged or
    // rescheduled later already has it.
    task_.ctx->setLogger(fsm_->log());
    timer_ = fsm_->sendAfter(delay, rekeyEventType::rekeyTimeupEvent);
    deadline_ = fsm_->clock().Now() + delay;
  }
  const char* name() const override { return "rekeyStateScheduled"; }

  // Returning null keeps this object with its timer; returning a state makes the loop destroy this
  // one. That is why the task can be moved out on time-up, and why the paths that leave before the
  // timer has fired stop it first.
  std::unique_ptr<rekeyState> reactToEvent(const RekeyEvent& event) override {
    switch (event.eventType) {
      case rekeyEventType::rekeyRequestEvent:
        return event.request ? merge(*event.request) : nullptr;
      case rekeyEventType::rekeyTimeupEvent:
        return fsm_->started(std::move(task_));
      case rekeyEventType::rekeyNotNeededEvent:
        // Only the prompt is dropped. The timer and the task's timeout stay, so the rekey still
        // runs at its planned time.
        task_.promptPaper = false;
        return nullptr;
      case rekeyEventType::rekeyShutdownEvent:
        timer_->Stop();
        return nullptr;
      case rekeyEventType::rekeyKickoffEventForTest:
        timer_->Stop();
        timer_ = fsm_->sendAfter(kRekeyKickoffDelay, rekeyEventType::rekeyTimeupEvent);
        deadline_ = fsm_->clock().Now() + kRekeyKickoffDelay;
        return nullptr;
      case rekeyEventType::rekeyCancelEventForTest:
        timer_->Stop();
        return fsm_->idle();
      default:
        return nullptr;
    }
  }

 private:
  // Folds a new request into the waiting one. The context stays the first request's, the
  // time-to-live becomes the newer one's, the first timeout set wins, and a prompt in either is
  // kept. The earlier deadline wins: with 10 s left, a request with a 5 s delay replaces the
  // timer, while with 5 s left a 10 s request changes just the task. Equal deadlines keep the
  // timer.
  std::unique_ptr<rekeyState> merge(const rekeyRequest& r) {
    const base::Context ctx = task_.ctx->context();
    // A waiting paper prompt is not brought forward by a plain request. That request is dropped
    // whole, its time-to-live included.
    if (task_.promptPaper && !r.task.promptPaper) {
      fsm_->log()->CDebugf(ctx, "Reusing existing timer without possibly shortening due to r.task.promptPaper==true");
      return nullptr;
    }
    rekeyTask merged;
    merged.timeout = task_.timeout ? task_.timeout : r.task.timeout;
    merged.ttl = r.task.ttl;
    merged.promptPaper = task_.promptPaper || r.task.promptPaper;
    merged.ctx = task_.ctx;
    if (fsm_->clock().Now() + r.delay < deadline_) {
      timer_->Stop();
      return fsm_->scheduled(r.delay, std::move(merged));
    }
    fsm_->log()->CDebugf(ctx, "Reusing existing timer");
    task_ = std::move(merged);
    return nullptr;
  }

  rekeyFSM* fsm_;
  rekeyTask task_;
  std::unique_ptr<base::Timer> timer_;
  base::Time deadline_;
};

class rekeyStateStarted final : public rekeyState {
 public:
  rekeyStateStarted(rekeyFSM* fsm, rekeyTask task) : fsm_(fsm), task_(std::move(task)) {}
  const char* name() const override { return "rekeyStateStarted"; }

  // Reacts to the finished event alone, so a request that arrives while a rekey runs is dropped
  // rather than queued.
  std::unique_ptr<rekeyState> reactToEvent(const RekeyEvent& event) override {
    if (event.eventType != rekeyEventType::rekeyFinishedEvent || !event.finished) return nullptr;
    const base::Context ctx = task_.ctx->context();
    logger::Logger& log = *fsm_->log();
    const int ttl = task_.ttl - 1;
    log.CDebugf(ctx, "Rekey finished, ttl: %d -> %d", task_.ttl, ttl);
    const rekeyFinished& f = *event.finished;
    // Tested before the result, so that neither an error nor a needed recheck can extend the
    // rounds. A request starting at 4 counts down 3, 2, 1, 0 and therefore runs at most four
    // rekeys.
    if (ttl <= 0) {
      log.CDebugf(ctx, "Not scheduling new rekey because TTL expired");
      return fsm_->idle();
    }
    if (f.err) {
      log.CDebugf(ctx, "Rekey errored; scheduling new rekey in %s", kRekeyRetryDelay.String());
      // A retry copies the whole task, so it keeps the prompt and the timeout of the failed round.
      rekeyTask next = task_;
      next.ttl = ttl;
      return fsm_->scheduled(kRekeyRetryDelay, std::move(next));
    }
    if (f.result.NeedsPaperKey) {
      const base::Duration wait = fsm_->promptWaitTime();
      log.CDebugf(ctx, "Scheduling rekey due to NeedsPaperKey==true");
      // The same wait serves twice: as the delay before the prompting rekey and as the timeout of
      // that rekey once it runs.
      return fsm_->scheduled(wait, rekeyTask{wait, ttl, true, task_.ctx});
    }
    if (f.result.DidRekey) {
      log.CDebugf(ctx, "Scheduling rekey (recheck) due to DidRekey==true");
      return fsm_->scheduled(kRekeyRetryDelay, rekeyTask{std::nullopt, ttl, false, task_.ctx});
    }
    log.CDebugf(ctx, "Not scheduling rekey because no more rekeys or rechecks are needed");
    return fsm_->idle();
  }

 private:
  rekeyFSM* fsm_;
  rekeyTask task_;
};

rekeyFSM::rekeyFSM(rekeyFSMEngine engine)
    : engine_(std::move(engine)), log_(rekeyLogger(*engine_.config, "RekeyFSM")), current_(idle()) {}

void rekeyFSM::Start() {
  loop_ = std::thread([this] { loop(); });
}

// The loop is joined first because it is the one that starts rekey threads; after that
// rekeyThread_ can no longer change. The second join waits for a rekey still running. The last
// reference must not be dropped inside a listener, since listeners run on the loop thread and it
// cannot join itself.
rekeyFSM::~rekeyFSM() {
  Shutdown();
  if (loop_.joinable()) loop_.join();
  if (rekeyThread_.joinable()) rekeyThread_.join();
}

void rekeyFSM::listenOnEvent(rekeyEventType kind, std::function<void(const RekeyEvent&)> onEvent, bool repeatedly) {
  std::lock_guard lock(muListeners_);
  listeners_[kind].push_back(listener{repeatedly, std::move(onEvent)});
}

std::unique_ptr<rekeyState> rekeyFSM::idle() { return std::make_unique<rekeyStateIdle>(this); }

std::unique_ptr<rekeyState> rekeyFSM::scheduled(base::Duration delay, rekeyTask task) {
  return std::make_unique<rekeyStateScheduled>(this, delay, std::move(task));
}

// The join is required: assigning to a std::thread that is still joinable terminates the program.
// The new thread works on its own copies of the engine, logger and task and reports back through
// the inbox.
std::unique_ptr<rekeyState> rekeyFSM::started(rekeyTask task) {
  // The previous rekey sent its finished event as its last step.
  if (rekeyThread_.joinable()) rekeyThread_.join();
  rekeyThread_ = std::thread([inbox = inbox_, engine = engine_, log = log_, task] {
    std::pair<base::Context, base::CancelFunc> timed{task.ctx->context(), nullptr};
    // The timeout counts from the start of the rekey, not from its scheduling. Without one, the
    // cancel function stays null, hence the check before it is called.
    if (task.timeout) timed = timed.first.WithTimeout(*task.timeout, *engine.config->Clock());
    const auto& [ctx, release] = timed;
    log->CDebugf(ctx, "Processing rekey for %s", engine.folderID.String());
    const base::Result<RekeyResult> done = engine.rekey(ctx, task.promptPaper);
    // A failed rekey counts as one with both flags false; its error travels beside it in the
    // finished event.
    const RekeyResult res = done.value_or(RekeyResult{});
    log->CDebugf(ctx, "Rekey finished with res=%s, error=%v",
                 base::Format("libtarn.RekeyResult{DidRekey:%t, NeedsPaperKey:%t}", res.DidRekey,
                              res.NeedsPaperKey),
                 done.error());
    if (release) release();
    inbox->Event(newRekeyFinishedEvent(res, done.error()));
  });
  return std::make_unique<rekeyStateStarted>(this, std::move(task));
}

std::unique_ptr<base::Timer> rekeyFSM::sendAfter(base::Duration delay, rekeyEventType kind) {
  return clock().AfterFunc(delay, [inbox = inbox_, kind] { inbox->Event(RekeyEvent{kind}); });
}

void rekeyFSM::loop() {
  for (;;) {
    base::Result<RekeyEvent> next = inbox_->reqs.Receive(inbox_->shutdownCtx);
    if (!next.ok()) return;
    const RekeyEvent& event = next.value();
    const bool shutdown = event.eventType == rekeyEventType::rekeyShutdownEvent;
    // Closing the inbox before the state reacts releases senders waiting on a full queue and turns
    // later ones away.
    if (shutdown) inbox_->closeShutdown();
    const char* from = current_->name();
    if (std::unique_ptr<rekeyState> to = current_->reactToEvent(event)) current_ = std::move(to);
    log_->CDebugf(base::Context::Background(), "RekeyFSM transition: %s + %s -> %s", from, String(event),
                  current_->name());
    // Runs after the state change, so a listener finds the new state's timer already set, and
    // before the return, so listeners for shutdown are told too.
    triggerCallbacksForTest(event);
    if (shutdown) return;
  }
}

// The list is taken under the lock but called without it, so a listener may itself call
// listenOnEvent. Repeating listeners are put back before any call; one added during a call waits
// for the next event of its kind.
void rekeyFSM::triggerCallbacksForTest(const RekeyEvent& event) {
  std::vector<listener> taken;
  {
    std::lock_guard lock(muListeners_);
    auto it = listeners_.find(event.eventType);
    if (it == listeners_.end()) return;
    taken = std::move(it->second);
    it->second.clear();
    for (const listener& l : taken) {
      if (l.repeatedly) it->second.push_back(l);
    }
  }
  for (const listener& l : taken) l.onEvent(event);
}

}  // namespace

// The loop starts after construction is complete, since its thread uses the whole object. The
// config pointer must not be null and must outlive the machine, which reads the clock and wait
// time through it.
std::shared_ptr<RekeyFSM> NewRekeyFSM(rekeyFSMEngine engine) {
  auto fsm = std::make_shared<rekeyFSM>(std::move(engine));
  fsm->Start();
  return fsm;
}

}  // namespace libtarn
