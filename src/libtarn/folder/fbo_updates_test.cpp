#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/duration.h"
#include "base/testing/background.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/folder/testing/held_calls.h"
#include "rpc/connection.h"
#include "tarnmd/server_errors.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeRev;
using testing::UnderHeadLocks;

using base::testing::kCtx;
constexpr auto kPatience = std::chrono::seconds(30);

// A metadata server whose registrations a test can wait for, noting whether
// each one asked the connection to fire at once.
class UpdateServer : public testing::FakeMDServer {
 public:
  base::Result<base::ErrorHandOff> RegisterForUpdate(const base::Context& ctx, const tlf::ID& id,
                                                     tarnmd::Revision currHead) override {
    base::Result<base::ErrorHandOff> signal = FakeMDServer::RegisterForUpdate(ctx, id, currHead);
    {
      std::lock_guard lock(mu_);
      const bool* fire = ctx.Value(rpc::kCtxFireNow);
      fireNow_.push_back(fire != nullptr && *fire);
      if (fireAtNext_ && signal.ok()) testing::Deliver(*signal, {});
      fireAtNext_ = false;
    }
    cv_.notify_all();
    return signal;
  }
  bool WaitForRegistrations(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return fireNow_.size() >= n; });
  }
  std::vector<bool> FireNow() {
    std::lock_guard lock(mu_);
    return fireNow_;
  }
  // The next registration's signal fires as it is made, as for a folder
  // that moved on meanwhile.
  void FireAtNextRegistration() {
    std::lock_guard lock(mu_);
    fireAtNext_ = true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<bool> fireNow_;
  bool fireAtNext_ = false;
};

// The update path the task calls: records the last update time it is given
// and answers with scripted errors; applies can be held until released.
class FakeUpdatePath {
 public:
  fboBackgroundCalls Calls() {
    fboBackgroundCalls calls;
    calls.maybeFastForward = [this](const base::Context&, lockState*, base::Time last,
                                    base::Time) -> base::Result<bool> {
      std::lock_guard lock(mu_);
      lastUpdates_.push_back(last);
      return false;
    };
    calls.getAndApplyMDUpdates = [this](const base::Context& ctx, lockState*) {
      base::Error err;
      {
        std::lock_guard lock(mu_);
        if (!errors_.empty()) {
          err = errors_.front();
          errors_.pop_front();
        }
      }
      calls_.Begin(ctx);
      calls_.End([&](int) {
        std::lock_guard lock(mu_);
        ctxErrs_.push_back(ctx.Err());
      });
      return err;
    };
    return calls;
  }
  void FailNext(base::Error err) {
    std::lock_guard lock(mu_);
    errors_.push_back(std::move(err));
  }
  // Later applies wait for `release`.
  void Hold(base::Event release) { calls_.Hold(std::move(release)); }
  bool WaitForStarted(int n) { return calls_.WaitForStarted(static_cast<size_t>(n)); }
  bool WaitForApplies(int n) { return calls_.WaitForFinished(n); }
  bool WaitForCtxDone(size_t i) { return calls_.WaitForCtxDone(i); }
  std::vector<base::Time> LastUpdates() {
    std::lock_guard lock(mu_);
    return lastUpdates_;
  }
  std::vector<base::Error> CtxErrs() {
    std::lock_guard lock(mu_);
    return ctxErrs_;
  }

 private:
  testing::HeldCalls calls_;
  std::mutex mu_;
  std::deque<base::Error> errors_;
  std::vector<base::Time> lastUpdates_;
  std::vector<base::Error> ctxErrs_;
};

// An engine of the master branch whose update task runs against `server`
// and `updates`.
struct UpdateTaskEnv {
  UpdateTaskEnv() {
    env.config->SetMDServer(server);
    env.background = updates.Calls();
    fbo = env.MakeEngine();
  }
  void SetFirstHead() {
    ASSERT_FALSE(UnderHeadLocks(
        *fbo, [&](lockState* l) { return fboTestPeer::setNewInitialHeadLocked(*fbo, kCtx, l, MakeRev({})); }));
  }
  // The first update is being applied until `release`.
  void StartHeldUpdate(const base::Event& release) {
    SetFirstHead();
    ASSERT_TRUE(server->WaitForRegistrations(1));
    updates.Hold(release);
    ASSERT_TRUE(Fire());
    ASSERT_TRUE(updates.WaitForStarted(1));
  }
  bool Fire(base::Error err = {}) { return server->Fire(fbo->folderBranch().Tlf, std::move(err)); }
  bool WaitForTaskEnd() {
    std::optional<base::Event> done = fboTestPeer::updateDoneChanForTest(*fbo);
    return done && done->WaitFor(base::kSecond * 30);
  }

  EngineEnv env;
  std::shared_ptr<UpdateServer> server = std::make_shared<UpdateServer>();
  FakeUpdatePath updates;
  std::unique_ptr<folderBranchOps> fbo;
};

// The wait announced by the latest "Retrying" line.
base::Duration LastRetryWait(const testing::EngineLogs& logs) {
  const std::vector<std::string> lines = logs.Lines("Retrying registerForUpdates in ");
  if (lines.empty()) return base::Duration(-1);
  const std::string& line = lines.back();
  const size_t start = line.find(" in ") + 4;
  base::Result<base::Duration> wait = base::ParseDuration(line.substr(start, line.find(" due to err") - start));
  return wait.ok() ? *wait : base::Duration(-1);
}

TEST(UpdateTaskTest, RetryWaitsGrowToTheCapAndNeverStop) {
  UpdateTaskEnv t;
  t.server->calls.FailWith("RegisterForUpdate", base::NewError("unreachable"));
  t.SetFirstHead();
  const base::Time start = t.env.clock->Now();
  double interval = 0.5;  // seconds
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(t.env.clock->WaitForTimers(1));
    ASSERT_EQ(t.env.logs.Count("Retrying registerForUpdates in "), static_cast<size_t>(i + 1));
    const base::Duration wait = LastRetryWait(t.env.logs);
    EXPECT_GE(wait.Seconds(), interval * 0.5 - 1e-3);
    EXPECT_LE(wait.Seconds(), interval * 1.5 + 1e-3);
    interval = std::min(interval * 1.5, 60.0);
    t.env.clock->Advance(wait + base::kMillisecond);
  }
  // Past the 15 minutes after which a default back-off gives up.
  EXPECT_GT(t.env.clock->Now() - start, base::kMinute * 15);
  ASSERT_TRUE(t.env.clock->WaitForTimers(1));
  EXPECT_EQ(t.env.logs.Count("due to err: unreachable"), 41u);
  ASSERT_FALSE(t.fbo->Shutdown(kCtx));
}

TEST(UpdateTaskTest, FiresNowOnlyWithinTenMinutesOfTheLastHeadRead) {
  struct Case {
    const char* name;
    bool read;
    base::Duration since;
    bool fireNow;
  } cases[] = {
      {"never read", false, {}, false},
      {"just read", true, {}, true},
      {"just inside", true, base::kSecond * 600 - base::kNanosecond, true},
      {"at the boundary", true, base::kSecond * 600, false},
      {"long ago", true, base::kHour, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateTaskEnv t;
    if (c.read) fboTestPeer::updateLastGetHeadTimestamp(*t.fbo);
    t.env.clock->Advance(c.since);
    EXPECT_EQ(fboTestPeer::registerForUpdatesShouldFireNow(*t.fbo), c.fireNow);
    t.SetFirstHead();
    ASSERT_TRUE(t.server->WaitForRegistrations(1));
    EXPECT_EQ(t.server->FireNow(), std::vector<bool>{c.fireNow});
    ASSERT_FALSE(t.fbo->Shutdown(kCtx));
    // The call and its "done" line.
    EXPECT_EQ(t.env.logs.Count(base::Format("Registering for updates (curr rev = 1, fire now = %v)", c.fireNow)), 2u);
  }
}

TEST(UpdateTaskTest, LastUpdateTimeIsTheSignalsArrivalAndSurvivesAFailure) {
  UpdateTaskEnv t;
  t.SetFirstHead();
  ASSERT_TRUE(t.server->WaitForRegistrations(1));
  const base::Time first = t.env.clock->Now();
  ASSERT_TRUE(t.Fire());
  ASSERT_TRUE(t.updates.WaitForApplies(1));
  ASSERT_TRUE(t.server->WaitForRegistrations(2));

  // The next update fails while being applied: a back-off wait follows.
  t.env.clock->Advance(base::kSecond * 5);
  t.updates.FailNext(base::NewError("apply failed"));
  ASSERT_TRUE(t.Fire());
  ASSERT_TRUE(t.updates.WaitForApplies(2));
  ASSERT_TRUE(t.env.clock->WaitForTimers(1));
  EXPECT_EQ(t.env.logs.Count("Got an error while applying updates: apply failed"), 1u);
  t.env.clock->Advance(base::kSecond * 2);
  ASSERT_TRUE(t.server->WaitForRegistrations(3));
  t.env.clock->Advance(base::kSecond * 5);
  ASSERT_TRUE(t.Fire());
  ASSERT_TRUE(t.updates.WaitForApplies(3));
  ASSERT_TRUE(t.server->WaitForRegistrations(4));

  // The first update sees no earlier one; the failed one changes nothing.
  EXPECT_EQ(t.updates.LastUpdates(), (std::vector<base::Time>{base::Time(), first, first}));
  ASSERT_FALSE(t.fbo->Shutdown(kCtx));
}

TEST(UpdateTaskTest, ProcessingReturnsTheArrivalTimeNotTheEndTime) {
  UpdateTaskEnv t;
  base::ErrorHandOff signal;
  testing::Deliver(signal, {});
  base::Event release;
  t.updates.Hold(release);
  std::thread advance([&] {
    ASSERT_TRUE(t.updates.WaitForStarted(1));
    t.env.clock->Advance(base::kSecond * 7);
    release.Set();
  });
  const base::Time arrival = t.env.clock->Now();
  auto [got, err] = fboTestPeer::waitForAndProcessUpdates(*t.fbo, kCtx, base::Time(), signal);
  advance.join();
  ASSERT_FALSE(err);
  EXPECT_EQ(got, arrival);

  base::ErrorHandOff failing;
  testing::Deliver(failing, base::NewError("Registration canceled"));
  auto [none, failErr] = fboTestPeer::waitForAndProcessUpdates(*t.fbo, kCtx, arrival, failing);
  EXPECT_EQ(none, base::Time());
  EXPECT_EQ(failErr.Message(), "Registration canceled");
  EXPECT_EQ(t.env.logs.Count("Got an update: Registration canceled"), 1u);
  ASSERT_FALSE(t.fbo->Shutdown(kCtx));
}

// A pause asked while an update is applied, whose next registration fires at
// once, wakes the task together with that update: it is still taken.
TEST(UpdateTaskTest, APauseAskedAsAnUpdateArrivesIsTaken) {
  UpdateTaskEnv t;
  base::Event release;
  t.StartHeldUpdate(release);
  t.server->FireAtNextRegistration();
  base::Event resume;
  base::Error paused = base::NewError("not sent");
  std::thread asker([&] {
    auto [ctx, cancel] = kCtx.WithTimeout(base::kSecond * 30);
    paused = fboTestPeer::updatePauseChan(*t.fbo).Send(ctx, resume);
    cancel();
  });
  // Time for the request to be queued while the apply is held; were it
  // queued later, the test would pass without showing anything.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  release.Set();
  asker.join();
  EXPECT_FALSE(paused) << paused.Message();
  resume.Set();
  ASSERT_FALSE(t.fbo->Shutdown(kCtx));
}

TEST(UpdateTaskTest, PermanentErrorsAndCancellationEndTheTask) {
  struct Case {
    const char* name;
    base::Error signal;  // the update signal's value; none: cancel the registration instead
    const char* abandon;
  } cases[] = {
      {"finalized folder", tarnmd::ServerErrorCannotReadFinalizedTLF(),
       "Abandoning updates since we can't read the finalized metadata for this TLF: "},
      {"newer metadata", NewMetadataVersionError(testing::TestTlfID(tlf::Type::Private), MetadataVer(4)),
       "Abandoning updates since we can't read the newest metadata: "},
      {"cleared folder", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateTaskEnv t;
    t.SetFirstHead();
    ASSERT_TRUE(t.server->WaitForRegistrations(1));
    if (c.signal) {
      ASSERT_TRUE(t.Fire(base::Wrap(c.signal, "wrapped")));
    } else {
      fboTestPeer::cancelUpdates(*t.fbo);
    }
    ASSERT_TRUE(t.WaitForTaskEnd());
    auto status = t.fbo->status().getStatus(kCtx, nullptr);
    ASSERT_TRUE(status.ok());
    if (c.abandon) {
      EXPECT_EQ(t.env.logs.Count(c.abandon), 1u);
      EXPECT_EQ(status->status.PermanentErr, base::Wrap(c.signal, "wrapped").Message());
      // One retry line with the cancellation; its wait sees the ended task.
      EXPECT_EQ(t.env.logs.Count("due to err: context canceled"), 1u);
    } else {
      EXPECT_EQ(status->status.PermanentErr, "");
      EXPECT_EQ(t.env.logs.Count("Retrying registerForUpdates"), 0u);
    }
    EXPECT_EQ(t.server->FireNow().size(), 1u);
    EXPECT_EQ(t.env.logs.Count("failed unexpectedly"), 0u);
    ASSERT_FALSE(t.fbo->Shutdown(kCtx));
  }
}

TEST(UpdateTaskTest, UnmergedFolderRegistersOncePerSignalWithoutWaiting) {
  UpdateTaskEnv t;
  t.SetFirstHead();
  ASSERT_TRUE(t.server->WaitForRegistrations(1));
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    t.updates.FailNext(base::Wrap(UnmergedError(), "applying"));
    ASSERT_TRUE(t.Fire());
    ASSERT_TRUE(t.server->WaitForRegistrations(static_cast<size_t>(i + 1)));
    EXPECT_EQ(t.server->FireNow().size(), static_cast<size_t>(i + 1));
  }
  EXPECT_EQ(t.env.clock->ArmedTimers(), 0);
  EXPECT_EQ(t.env.logs.Count("Retrying registerForUpdates"), 0u);
  ASSERT_FALSE(t.fbo->Shutdown(kCtx));
}

TEST(UpdateTaskTest, PauseWaitsForARunningUpdateAndResumeProcessesTheNext) {
  UpdateTaskEnv t;
  base::Event release;
  ASSERT_NO_FATAL_FAILURE(t.StartHeldUpdate(release));

  base::Event resume;
  base::Event paused;
  std::thread pauser([&] {
    EXPECT_FALSE(fboTestPeer::updatePauseChan(*t.fbo).Send(kCtx, resume));
    paused.Set();
  });
  // The task is inside the update and cannot take the request.
  EXPECT_FALSE(paused.IsSet());
  release.Set();
  ASSERT_TRUE(paused.WaitFor(base::kSecond * 30));
  pauser.join();
  ASSERT_TRUE(t.server->WaitForRegistrations(2));

  // A signal while paused is processed only after the resume.
  ASSERT_TRUE(t.Fire());
  resume.Set();
  ASSERT_TRUE(t.updates.WaitForApplies(2));
  ASSERT_TRUE(t.server->WaitForRegistrations(3));
  EXPECT_EQ(t.env.logs.Count("Updates paused"), 1u);
  EXPECT_EQ(t.env.logs.Count("Updates unpaused"), 1u);

  // A request that nobody takes ends with its context.
  UpdateTaskEnv idle;
  auto [ctx, cancel] = kCtx.WithCancel();
  cancel();
  EXPECT_TRUE(
      base::isType<base::ContextCanceledError>(fboTestPeer::updatePauseChan(*idle.fbo).Send(ctx, base::Event())));
  ASSERT_FALSE(t.fbo->Shutdown(kCtx));
  ASSERT_FALSE(idle.fbo->Shutdown(kCtx));
}

TEST(UpdateTaskTest, ShutdownWaitsForTheInnerFunctionAndIsQuiet) {
  UpdateTaskEnv t;
  base::Event release;
  ASSERT_NO_FATAL_FAILURE(t.StartHeldUpdate(release));

  base::Event shutDown;
  std::thread shutdown([&] {
    EXPECT_FALSE(t.fbo->Shutdown(kCtx));
    shutDown.Set();
  });
  std::optional<base::Event> done = fboTestPeer::updateDoneChanForTest(*t.fbo);
  ASSERT_TRUE(done);
  // The inner function is still applying: the task is not done.
  EXPECT_FALSE(done->IsSet());
  ASSERT_TRUE(t.updates.WaitForCtxDone(0));
  release.Set();
  ASSERT_TRUE(shutDown.WaitFor(base::kSecond * 30));
  shutdown.join();
  EXPECT_TRUE(done->IsSet());
  // The shutdown cancelled the work it abandoned.
  ASSERT_EQ(t.updates.CtxErrs().size(), 1u);
  EXPECT_TRUE(t.updates.CtxErrs()[0]);
  // A normal shutdown is no failure of the task.
  EXPECT_EQ(t.env.logs.Count("registerAndWaitForUpdates failed unexpectedly"), 0u);
}

// A first head set after the engine stopped (a revision still under way as
// a program stops) starts no task: nothing would join it before the engine's
// owner destroys the configuration the task uses.
TEST(UpdateTaskTest, AHeadSetAfterShutdownStartsNoTask) {
  EngineEnv env;
  auto fbo = env.MakeEngine();
  ASSERT_FALSE(fbo->Shutdown(kCtx));
  ASSERT_FALSE(UnderHeadLocks(*fbo, [&](lockState* l) {
    return fboTestPeer::setHeadLocked(*fbo, kCtx, l, MakeRev({.revision = 5}), headTrustStatus::headTrusted);
  }));
  EXPECT_FALSE(fboTestPeer::updateTaskStartedForTest(*fbo)) << "a task started after the shutdown";
}

// Whichever of a shutdown and the first head comes first, a shutdown that
// succeeded leaves no update task running.
TEST(UpdateTaskTest, AShutdownRacingTheFirstHeadLeavesNoTaskRunning) {
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    EngineEnv env;
    auto fbo = env.MakeEngine();
    std::thread head([&] {
      EXPECT_FALSE(UnderHeadLocks(*fbo, [&](lockState* l) {
        return fboTestPeer::setHeadLocked(*fbo, kCtx, l, MakeRev({.revision = 5}), headTrustStatus::headTrusted);
      }));
    });
    EXPECT_FALSE(fbo->Shutdown(kCtx));
    head.join();
    std::optional<base::Event> done = fboTestPeer::updateDoneChanForTest(*fbo);
    if (done) {
      EXPECT_TRUE(done->IsSet()) << "the shutdown did not wait for a task it let start";
    }
  }
}

}  // namespace
}  // namespace libtarn
