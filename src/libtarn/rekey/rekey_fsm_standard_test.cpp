/*
 * Drives the machine with a fake clock and a scripted rekey, so that delays of minutes or hours
 * pass at once and can be checked to the nanosecond. The loop runs on its own thread, so the
 * helpers register a one-time listener, cause the event and wait until it has been handled before
 * the test goes on. The tests then look at the recorded rekey calls, the log lines and the number
 * of armed timers. Cases that share a test build a new machine each, but the clock, sink and fake
 * rekey live on between them.
 */
#include "libtarn/rekey/rekey_fsm_standard.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/event.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/rekey/rekey_events.h"
#include "logger/testing/recording_sink.h"

namespace libtarn {
namespace {

constexpr base::ContextKey<std::string> kWho{"who"};
// The machine uses the ID just for a log line, so any ID that parses will do.
const tlf::ID kFolder = tlf::ParseID("00000000000000000000000000000116").value();

// The engine's rekey as the machine sees it: records each call and answers
// from a script, by default "nothing to do". A held rekey waits for release.
struct fakeRekey {
  struct call {
    std::string who;
    bool promptPaper = false;
    bool hasDeadline = false;
    base::Time at;
  };

  // Runs on the machine's rekey thread. It copies what it needs under the lock and waits without
  // it, so a test can read Calls() while a rekey is held.
  base::Result<RekeyResult> run(const base::Context& ctx, bool promptPaper, base::Clock& clock) {
    std::unique_lock lock(mu);
    const std::string* who = ctx.Value(kWho);
    calls.push_back(call{who ? *who : "", promptPaper, ctx.Deadline().has_value(), clock.Now()});
    // Set after the call is recorded, so a test that has waited for it finds the call in the list.
    entered.Set();
    base::Event gate = release;
    const bool waitForCtx = untilCtxEnds;
    base::Result<RekeyResult> answer = RekeyResult{};
    // Each call uses up one answer. When the script is empty the result has neither flag set,
    // which ends the rounds.
    if (!script.empty()) {
      answer = script.front();
      script.pop_front();
    }
    lock.unlock();
    // If the watchdog ends first, the scripted answer comes back instead of the context's error,
    // and the test's check of the error fails.
    if (waitForCtx) return ctx.Done().Wait(watchdog()).ok() ? base::Result<RekeyResult>(ctx.Err()) : answer;
    (void)gate.Wait(watchdog());
    return answer;
  }

  // Fires only when a test fails.
  static base::Context watchdog() { return base::Context::Background().WithTimeout(base::kSecond * 60).first; }

  std::vector<call> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }

  std::mutex mu;
  std::vector<call> calls;
  std::deque<base::Result<RekeyResult>> script;
  base::Event entered;
  // Starts out set, so rekeys do not wait by default. A test holds one by putting in a new, unset
  // event before the rekey starts and setting it later.
  base::Event release = [] {
    base::Event e;
    e.Set();
    return e;
  }();
  bool untilCtxEnds = false;
};

class RekeyFSMTest : public ::testing::Test {
 public:
  // Also called by tests that loop over cases, after TearDown. The old machine must be gone by
  // then, because it holds a plain pointer to the config replaced here.
  void SetUp() override {
    config_ = NewConfigLocal(
        InitMode::Default, [this](const std::string&) { return logger::testing::NewTestLogger(sink_); }, "");
    config_->SetClock(clock_);
    fsm_ = NewRekeyFSM(rekeyFSMEngine{kFolder, config_.get(), [this](const base::Context& ctx, bool prompt) {
                                        return rekey_.run(ctx, prompt, *clock_);
                                      }});
  }
  // Drops the only reference, which joins the loop and any rekey, so nothing calls into rekey_
  // afterwards.
  void TearDown() override { fsm_.reset(); }

  // Tags the context with `who`, which shows in the recorded call whose context survived merging
  // and rescheduling.
  static RekeyEvent request(std::string who, base::Duration delay, int ttl = kRekeyRequestTTL, bool prompt = false) {
    rekeyRequest r;
    r.delay = delay;
    r.task.ttl = ttl;
    r.task.promptPaper = prompt;
    if (prompt) r.task.timeout = kRekeyPaperPromptTimeout;
    r.task.ctx = std::make_shared<protectedContext>(base::Context::Background().WithValue(kWho, std::move(who)));
    RekeyEvent e{rekeyEventType::rekeyRequestEvent};
    e.request = std::make_shared<const rekeyRequest>(std::move(r));
    return e;
  }

  // Set once the machine has handled the next event of `kind`.
  base::Event handled(rekeyEventType kind) {
    // Call it before causing the event, or the loop may handle the event before anyone listens.
    // The lambda and the caller hold copies of one event that share its state.
    base::Event done;
    fsm_->listenOnEvent(kind, [done](const RekeyEvent&) mutable { done.Set(); }, false);
    return done;
  }
  // When this returns, the state has changed and any new timer is armed, so the clock may be
  // advanced at once.
  void send(RekeyEvent event) {
    base::Event done = handled(event.eventType);
    fsm_->Event(std::move(event));
    ASSERT_FALSE(done.Wait(fakeRekey::watchdog()));
  }
  // Advances the clock and waits for the rekey it starts to finish.
  void advanceToRekey(base::Duration d) {
    // Waits for the finished event to be handled, not just for the rekey to return, so the timer
    // of a next round is already set when this ends.
    base::Event done = handled(rekeyEventType::rekeyFinishedEvent);
    clock_->Advance(d);
    ASSERT_FALSE(done.Wait(fakeRekey::watchdog()));
  }
  // A request without delay: its rekey may start before send returns.
  void rekeyNow(RekeyEvent event) {
    base::Event done = handled(rekeyEventType::rekeyFinishedEvent);
    fsm_->Event(std::move(event));
    clock_->Advance(base::Duration{});
    ASSERT_FALSE(done.Wait(fakeRekey::watchdog()));
  }
  // Advancing by `d` starts no rekey: no timer is due before then.
  void expectNoRekeyWithin(base::Duration d) {
    const size_t before = rekey_.Calls().size();
    // When no timer fires, this listener stays registered and is used up by a later time-up. That
    // is harmless, as it sets only its own copy of the event.
    base::Event timeup = handled(rekeyEventType::rekeyTimeupEvent);
    clock_->Advance(d);
    EXPECT_FALSE(timeup.IsSet());
    EXPECT_EQ(rekey_.Calls().size(), before);
  }

  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  std::shared_ptr<logger::testing::RecordingSink> sink_ = std::make_shared<logger::testing::RecordingSink>();
  std::shared_ptr<ConfigLocal> config_;
  fakeRekey rekey_;
  std::shared_ptr<RekeyFSM> fsm_;
};

// With 10 s then 5 s the second request replaces the timer; with 5 s then 10 s the first timer is
// reused. Both orders must give one rekey at 5 s, with the first request's context and the
// second's time-to-live of 2.
TEST_F(RekeyFSMTest, RequestsMergeIntoOneRekeyAtTheEarliestDeadline) {
  struct order {
    const char* name;
    base::Duration first, second;
  };
  for (const order& o : {order{"longer first", base::kSecond * 10, base::kSecond * 5},
                         order{"shorter first", base::kSecond * 5, base::kSecond * 10}}) {
    SCOPED_TRACE(o.name);
    // The fixture has already set up a machine, so each case replaces it. The calls and log lines
    // are cleared as well, or those of the case before would satisfy the checks.
    TearDown();
    rekey_.calls.clear();
    sink_->Clear();
    SetUp();
    const base::Time start = clock_->Now();
    send(request("first", o.first, 4));
    send(request("second", o.second, 2));
    // Stops one nanosecond short of the deadline; the next step of one nanosecond lands exactly on
    // it.
    expectNoRekeyWithin(base::kSecond * 5 - base::kNanosecond);
    advanceToRekey(base::kNanosecond);
    std::vector<fakeRekey::call> calls = rekey_.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].who, "first") << "the first request's context is kept";
    EXPECT_EQ(calls[0].at, start + base::kSecond * 5);
    EXPECT_TRUE(sink_->Contains("Rekey finished, ttl: 2 -> 1")) << "the second request's time-to-live";
    EXPECT_TRUE(sink_->Contains("Not scheduling rekey because no more rekeys or rechecks are needed"));
    expectNoRekeyWithin(base::kMinute);
    EXPECT_EQ(clock_->ArmedTimers(), 0) << "the longer timer was stopped or reused";
  }
}

// Both cases start with a prompting request due in 20 s. The plain request has no delay and would
// bring the rekey forward to now if the waiting prompt did not prevent it.
TEST_F(RekeyFSMTest, PaperPromptAndNotNeeded) {
  struct testCase {
    const char* name;
    std::function<void(RekeyFSMTest&)> then;
    bool wantPrompt;
    const char* wantLog;
  };
  const testCase cases[] = {
      {"a plain request keeps the prompt and its timer",
       [](RekeyFSMTest& t) { t.send(request("plain", base::Duration{})); }, true,
       "Reusing existing timer without possibly shortening due to r.task.promptPaper==true"},
      {"not needed clears the prompt, the timer runs on",
       [](RekeyFSMTest& t) { t.send(RekeyEvent{rekeyEventType::rekeyNotNeededEvent}); }, false,
       "RekeyFSM transition: rekeyStateScheduled + rekeyNotNeededEvent -> rekeyStateScheduled"},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    rekey_.calls.clear();
    sink_->Clear();
    SetUp();
    send(request("prompt", base::kSecond * 20, 4, true));
    c.then(*this);
    EXPECT_TRUE(sink_->Contains(c.wantLog));
    expectNoRekeyWithin(base::kSecond * 20 - base::kNanosecond);
    advanceToRekey(base::kNanosecond);
    std::vector<fakeRekey::call> calls = rekey_.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].who, "prompt");
    EXPECT_EQ(calls[0].promptPaper, c.wantPrompt);
    EXPECT_TRUE(calls[0].hasDeadline) << "the prompting request's timeout stays";
  }
}

TEST_F(RekeyFSMTest, ARequestWhileARekeyRunsIsDropped) {
  // An unset event holds the first rekey open until the test sets it.
  rekey_.release = base::Event();
  send(request("running", base::Duration{}));
  clock_->Advance(base::Duration{});
  ASSERT_FALSE(rekey_.entered.Wait(fakeRekey::watchdog()));
  // Queued behind the time-up that started the rekey, so the loop handles it in the started state.
  // The send returns although the rekey is held, because the loop does not wait for it.
  send(request("dropped", base::Duration{}));
  base::Event finished = handled(rekeyEventType::rekeyFinishedEvent);
  rekey_.release.Set();
  ASSERT_FALSE(finished.Wait(fakeRekey::watchdog()));
  expectNoRekeyWithin(base::kHour);
  ASSERT_EQ(rekey_.Calls().size(), 1u);
  EXPECT_EQ(rekey_.Calls()[0].who, "running");
}

// One row for each way a first round can end. Only the paper key row expects a deadline, since its
// wait is also its timeout; the failed row carries over a task that had none.
TEST_F(RekeyFSMTest, ResultsDecideTheNextRound) {
  struct testCase {
    const char* name;
    base::Result<RekeyResult> answer;
    base::Duration wantDelay;  // zero: no further round
    bool wantPrompt;
    bool wantDeadline;
  };
  const testCase cases[] = {
      {"failed", base::NewError("boom"), kRekeyRetryDelay, false, false},
      {"needs a paper key", RekeyResult{false, true}, base::kMinute * 10, true, true},
      {"changed keys", RekeyResult{true, false}, kRekeyRetryDelay, false, false},
      {"nothing to do", RekeyResult{}, base::Duration{}, false, false},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    rekey_.calls.clear();
    SetUp();
    // With a single answer scripted, the second round finds nothing to do, so a row that
    // reschedules ends at exactly two calls.
    rekey_.script = {c.answer};
    rekeyNow(request("r", base::Duration{}));
    if (c.wantDelay == base::Duration{}) {
      expectNoRekeyWithin(base::kHour);
      EXPECT_EQ(rekey_.Calls().size(), 1u);
      continue;
    }
    expectNoRekeyWithin(c.wantDelay - base::kNanosecond);
    advanceToRekey(base::kNanosecond);
    std::vector<fakeRekey::call> calls = rekey_.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].who, "r") << "every round keeps the request's context";
    EXPECT_EQ(calls[1].promptPaper, c.wantPrompt);
    EXPECT_EQ(calls[1].hasDeadline, c.wantDeadline);
  }
}

TEST_F(RekeyFSMTest, AFailingRekeyRunsFourTimesThenGoesIdle) {
  // Ten failures are more than the rounds allowed, so the rekeys stop because of the time-to-live
  // and not because the script ran out.
  rekey_.script.assign(10, base::NewError("still failing"));
  rekeyNow(request("r", base::Duration{}));
  // The first rekey has already run, so i goes from 1 to 3 and adds three retries, four calls in
  // all.
  for (int i = 1; i < kRekeyRequestTTL; ++i) advanceToRekey(kRekeyRetryDelay);
  EXPECT_TRUE(sink_->Contains("Not scheduling new rekey because TTL expired"));
  expectNoRekeyWithin(base::kHour);
  std::vector<fakeRekey::call> calls = rekey_.Calls();
  ASSERT_EQ(calls.size(), 4u);
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].at - calls[i - 1].at, kRekeyRetryDelay);
}

TEST_F(RekeyFSMTest, APaperPromptRekeyEndsAtItsTimeout) {
  // Set before the first round ends, because the machine reads it when it handles that result. The
  // second round then starts after one minute and may run for one minute.
  config_->SetRekeyWithPromptWaitTime(base::kMinute);
  rekey_.script = {RekeyResult{false, true}};
  rekeyNow(request("r", base::Duration{}));
  // Changed between rounds, while the machine waits for its timer and no rekey reads it.
  rekey_.untilCtxEnds = true;
  base::Event finished;
  base::Error got;
  fsm_->listenOnEvent(
      rekeyEventType::rekeyFinishedEvent,
      [&got, finished](const RekeyEvent& e) mutable {
        // Written on the loop thread; the test reads it only after waiting for `finished`, which
        // is set afterwards.
        got = e.finished->err;
        finished.Set();
      },
      false);
  clock_->Advance(base::kMinute);  // the second round starts and waits on its context
  // Waits until the second round has armed its timeout. If the clock moved on earlier, the timeout
  // would count from the later time and the last advance would not reach it.
  ASSERT_TRUE(clock_->WaitForTimers(1));
  clock_->Advance(base::kMinute);
  ASSERT_FALSE(finished.Wait(fakeRekey::watchdog()));
  EXPECT_TRUE(base::isType<base::DeadlineExceededError>(got)) << got.Message();
  EXPECT_TRUE(rekey_.Calls()[1].promptPaper);
}

// The kickoff replaces a timer of one hour with one of a millisecond, so the rekey is still not
// immediate. The cancel returns to idle and stops the timer, which is why passing two hours starts
// nothing.
TEST_F(RekeyFSMTest, KickoffAndCancel) {
  send(request("r", base::kHour));
  send(RekeyEvent{rekeyEventType::rekeyKickoffEventForTest});
  expectNoRekeyWithin(base::kMillisecond - base::kNanosecond);
  advanceToRekey(base::kNanosecond);
  ASSERT_EQ(rekey_.Calls().size(), 1u);

  send(request("cancelled", base::kHour));
  send(RekeyEvent{rekeyEventType::rekeyCancelEventForTest});
  EXPECT_EQ(clock_->ArmedTimers(), 0);
  expectNoRekeyWithin(base::kHour * 2);
  EXPECT_EQ(rekey_.Calls().size(), 1u);
}

TEST_F(RekeyFSMTest, ListenersAndShutdown) {
  int once = 0, every = 0;
  fsm_->listenOnEvent(rekeyEventType::rekeyNotNeededEvent, [&once](const RekeyEvent&) { ++once; }, false);
  fsm_->listenOnEvent(rekeyEventType::rekeyNotNeededEvent, [&every](const RekeyEvent&) { ++every; }, true);
  // The idle state ignores this event, but listeners are told of every event the loop handles,
  // whether or not the state changes.
  send(RekeyEvent{rekeyEventType::rekeyNotNeededEvent});
  send(RekeyEvent{rekeyEventType::rekeyNotNeededEvent});
  EXPECT_EQ(once, 1);
  EXPECT_EQ(every, 2);

  send(request("r", base::kSecond));
  // The wait inside send succeeds because the loop calls the listeners for the shutdown event
  // before it ends.
  send(RekeyEvent{rekeyEventType::rekeyShutdownEvent});
  EXPECT_EQ(clock_->ArmedTimers(), 0) << "shutdown stops the scheduled timer";
  // More events than the queue's 1024 places, with no loop left to take them: the calls return
  // only because a closed inbox refuses them.
  for (int i = 0; i < 2000; ++i) fsm_->Event(RekeyEvent{rekeyEventType::rekeyNotNeededEvent});  // never waits
  fsm_.reset();
  EXPECT_EQ(every, 2) << "no event is handled after shutdown";
  EXPECT_TRUE(rekey_.Calls().empty());
}

TEST(RekeyEventTest, Texts) {
  EXPECT_EQ(String(rekeyEventType::rekeyCancelEventForTest), "rekeyCancelEventForTest");
  // The enum has a fixed underlying type, so casting a number without an enumerator is well
  // defined and reaches the fallback name.
  EXPECT_EQ(String(static_cast<rekeyEventType>(99)), "unknown");
  EXPECT_EQ(String(RekeyEvent{rekeyEventType::rekeyTimeupEvent}), "rekeyTimeupEvent");
  RekeyEvent prompt = NewRekeyRequestWithPaperPromptEvent();
  EXPECT_EQ(String(prompt),
            "rekeyRequestEvent [libtarn.rekeyRequest{delay:0s rekeyTask{timeout:10m0s ttl:4 promptPaper:true}}]");
  ASSERT_NE(prompt.request->task.ctx->context().Value(CtxRekeyTagKey), nullptr);
  EXPECT_FALSE(prompt.request->task.ctx->context().Value(CtxRekeyTagKey)->empty());
  EXPECT_NE(*NewRekeyRequestEvent().request->task.ctx->context().Value(CtxRekeyTagKey),
            *prompt.request->task.ctx->context().Value(CtxRekeyTagKey))
      << "each request gets its own ID";
  EXPECT_EQ(String(newRekeyFinishedEvent(RekeyResult{true, false}, base::NewError("x"))),
            "rekeyFinishedEvent [libtarn.rekeyFinished{RekeyResult:{DidRekey:true NeedsPaperKey:false} err:x}]");
}

}  // namespace
}  // namespace libtarn
