/*
 * Tests contexts that can be rebuilt by replaying their recorded changes, the delayed cancellation
 * laid over them, random request IDs, the per-call scope that joins these, and work whose caller
 * can stop waiting. Most tests build a context, end it in one way and read Err around steps of a
 * fake clock. Grace periods and deadlines are checked one nanosecond before their limit and again
 * at it. ArmedTimers then tells whether an end left a timer behind. The tests of runUnlessCanceled
 * use real threads and events instead.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/event.h"
#include "crypto/entropy/testing/fixed_source.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/context/linked_context.h"
#include "libtarn/context/replay.h"
#include "libtarn/context/request_id.h"
#include "libtarn/context/request_scope.h"
#include "libtarn/context/run_unless_canceled.h"
#include "logger/tags.h"
#include "logger/test_logger.h"
#include "logger/testing/recording_sink.h"
#include "tarncrypto/rand_read.h"

namespace libtarn {
namespace {

inline constexpr base::ContextKey<std::string> kOpKey{"op"};
inline constexpr base::ContextKey<int> kCountKey{"count"};
inline constexpr base::ContextKey<std::string> kReqKey{"req"};

// The change is handed over as a function so that a replay can run it again on a fresh context. It
// sets the value before the tag, and the tag shows up in log lines as OP=op-1.
base::Context Tagged(const base::Context& ctx) {
  return NewContextReplayable(ctx, [](const base::Context& c) {
    return logger::NewContextWithLogTags(c.WithValue(kOpKey, std::string("op-1")), {{logger::TagKey(kOpKey), "OP"}});
  });
}

TEST(ReplayTest, AReplayKeepsTagsAndValuesButNotCancellation) {
  auto [parent, cancel] = base::Context::Background().WithCancel();
  base::Context ctx = NewContextReplayable(Tagged(parent),
                                           [](const base::Context& c) { return c.WithValue(kCountKey, 7); });
  // Cancelling before the replay makes the replay drop an end that has already happened, not just
  // one still to come.
  cancel();
  ASSERT_TRUE(ctx.Err());

  base::Result<base::Context> replayed = NewContextWithReplayFrom(ctx);
  ASSERT_TRUE(replayed.ok());
  EXPECT_FALSE(replayed->Err());
  EXPECT_FALSE(replayed->Done().IsSet());
  EXPECT_EQ(*replayed->Value(kOpKey), "op-1");
  EXPECT_EQ(*replayed->Value(kCountKey), 7);
  EXPECT_EQ(logger::TagSuffix(*replayed), " [tags:OP=op-1]");
  // The replay is itself replayable, with the same changes.
  base::Result<base::Context> again = NewContextWithReplayFrom(*replayed);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again->Value(kCountKey), 7);
  // Two changes, Tagged's and the count's, even after a second replay: replaying must not record
  // the same changes again on top of the old ones.
  EXPECT_EQ(again->Value(CtxReplayKey)->size(), 2u);
}

// Lists share their earlier changes: extending one must change neither it
// nor its other extensions, and a replay runs the changes oldest first, also
// past the few a request carries.
TEST(ReplayTest, ExtensionsOfOneListStayApart) {
  // Each change adds its character to what the earlier ones left, so the final value spells the
  // order they ran in. Run newest first, the ten digits would read 9876543210.
  auto append = [](char c) {
    return [c](const base::Context& ctx) {
      const std::string* so_far = ctx.Value(kOpKey);
      return ctx.WithValue(kOpKey, (so_far != nullptr ? *so_far : std::string()) + c);
    };
  };
  base::Context base = base::Context::Background();
  for (char c = '0'; c <= '9'; ++c) base = NewContextReplayable(base, append(c));
  // Both extend the same ten-change list. If y were added to shared storage in place, it could
  // turn up in the replay of x or of the base.
  const base::Context x = NewContextReplayable(base, append('x'));
  const base::Context y = NewContextReplayable(base, append('y'));
  for (const auto& [ctx, want] : {std::pair{base, "0123456789"}, {x, "0123456789x"}, {y, "0123456789y"}}) {
    base::Result<base::Context> replayed = NewContextWithReplayFrom(ctx);
    ASSERT_TRUE(replayed.ok());
    EXPECT_EQ(*replayed->Value(kOpKey), want);
    // One change per character: 10 for the base and 11 for each extension.
    EXPECT_EQ(replayed->Value(CtxReplayKey)->size(), std::string(want).size());
  }
}

TEST(ReplayTest, APlainContextCannotBeReplayed) {
  // WithValue alone records no change, so there is nothing to run again. The answer is an error,
  // not a bare context that has silently lost its values.
  base::Result<base::Context> replayed = NewContextWithReplayFrom(base::Context::Background().WithValue(kCountKey, 1));
  ASSERT_FALSE(replayed.ok());
  EXPECT_TRUE(base::isType<CtxNotReplayableError>(replayed.error()));
  EXPECT_EQ(replayed.error().Message(), "Unable to replay on ctx");
}

class DelayerTest : public ::testing::Test {
 protected:
  // A replayable request context, its cancel, and a delayed context over it.
  void SetUp() override {
    auto [parent, cancel] = base::Context::Background().WithCancel();
    // The tags go on top of the cancellable context, so cancel_parent_ also ends parent_. Tagged
    // makes it replayable, which the delayer demands of its parent.
    parent_ = Tagged(parent);
    cancel_parent_ = cancel;
    base::Result<base::Context> delayed = NewContextWithCancellationDelayer(parent_, clock_);
    ASSERT_TRUE(delayed.ok()) << delayed.error().Message();
    delayed_ = *delayed;
  }
  // Ends the parent and the delayer, then moves the clock past every grace period the tests arm,
  // so that no countdown is left running. The clean-up's result is dropped because a test may have
  // ended the context already.
  void TearDown() override {
    cancel_parent_();
    (void)CleanupCancellationDelayer(delayed_);
    clock_.Advance(base::kHour);
  }

  // Declared first so that it is destroyed last, after the contexts made with it.
  base::FakeClock clock_;
  base::Context parent_ = base::Context::Background();
  base::CancelFunc cancel_parent_;
  base::Context delayed_ = base::Context::Background();
};

TEST_F(DelayerTest, AGracePeriodOutlivesTheParent) {
  // The grace period has to be armed before the parent ends; without one the cancellation would
  // pass straight through.
  ASSERT_FALSE(EnableDelayedCancellationWithGracePeriod(delayed_, base::kSecond * 2));
  EXPECT_EQ(*delayed_.Value(kOpKey), "op-1") << "the delayed context keeps the request's values";
  cancel_parent_();
  EXPECT_FALSE(delayed_.Err());
  // The period starts at the parent's end and its limit is exact: still live at two seconds less a
  // nanosecond, ended at two seconds.
  clock_.Advance(base::kSecond * 2 - base::kNanosecond);
  EXPECT_FALSE(delayed_.Err());
  clock_.Advance(base::kNanosecond);
  EXPECT_EQ(delayed_.Err(), base::ContextCanceled());
  // Too late to delay once it has been cancelled.
  EXPECT_EQ(EnableDelayedCancellationWithGracePeriod(delayed_, base::kSecond), base::ContextCanceled());
}

TEST_F(DelayerTest, WithoutAGracePeriodItEndsWithTheParent) {
  cancel_parent_();
  // The end arrives without any step of the clock, and no timer is armed for a grace period of no
  // length.
  EXPECT_EQ(delayed_.Err(), base::ContextCanceled());
  EXPECT_EQ(clock_.ArmedTimers(), 0);
}

TEST_F(DelayerTest, TheCleanUpEndsItAfterTheGracePeriod) {
  ASSERT_FALSE(EnableDelayedCancellationWithGracePeriod(delayed_, base::kSecond));
  // Here the parent stays live, so the countdown can only come from the clean-up.
  ASSERT_FALSE(CleanupCancellationDelayer(delayed_));
  EXPECT_FALSE(delayed_.Err());
  EXPECT_EQ(clock_.ArmedTimers(), 1);
  ASSERT_FALSE(CleanupCancellationDelayer(delayed_));
  EXPECT_EQ(clock_.ArmedTimers(), 1) << "a second clean-up arms no second grace period";
  // Arming after the wake-up changes nothing.
  ASSERT_FALSE(EnableDelayedCancellationWithGracePeriod(delayed_, base::kMinute));
  // One second is enough: the minute asked for after the clean-up did not lengthen the period
  // already running.
  clock_.Advance(base::kSecond);
  EXPECT_EQ(delayed_.Err(), base::ContextCanceled());
  EXPECT_FALSE(parent_.Err()) << "the parent is not touched";
}

TEST_F(DelayerTest, OnlyOneLayer) {
  const base::Context direct = delayed_;
  // A replay brings the delayer back along with the other values, so a second layer is refused on
  // it just as on the original.
  base::Result<base::Context> replayed = NewContextWithReplayFrom(delayed_);
  ASSERT_TRUE(replayed.ok());
  for (const base::Context& ctx : {direct, *replayed}) {
    base::Result<base::Context> second = NewContextWithCancellationDelayer(ctx, clock_);
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(base::isType<ContextAlreadyHasCancellationDelayerError>(second.error()));
    EXPECT_EQ(second.error().Message(), "Context already has critical awareness; only one layer is supported.");
  }
  // The replay shares the delayer: arming through it arms the original.
  ASSERT_FALSE(EnableDelayedCancellationWithGracePeriod(*replayed, base::kSecond));
  // Had the arming reached only the replay, delayed_ would end on this line.
  cancel_parent_();
  EXPECT_FALSE(delayed_.Err());
  clock_.Advance(base::kSecond);
  EXPECT_TRUE(delayed_.Err());
}

TEST(DelayerErrorsTest, ContextsWithoutADelayer) {
  base::FakeClock clock;
  const std::string no_delayer =
      "Context doesn't have critical awareness or CtxCancellationDelayerKey already exists in ctx but is not of "
      "type *cancellationDelayer";
  base::Error err = EnableDelayedCancellationWithGracePeriod(base::Context::Background(), base::kSecond);
  EXPECT_TRUE(base::isType<NoCancellationDelayerError>(err));
  EXPECT_EQ(err.Message(), no_delayer);
  EXPECT_TRUE(base::isType<NoCancellationDelayerError>(CleanupCancellationDelayer(base::Context::Background())));
  // The background context carries no recorded changes, so the delayer is refused with the same
  // error type that a replay gives.
  base::Result<base::Context> plain = NewContextWithCancellationDelayer(base::Context::Background(), clock);
  ASSERT_FALSE(plain.ok());
  EXPECT_TRUE(base::isType<CtxNotReplayableError>(plain.error()));
}

TEST(DelayerErrorsTest, TheBackgroundDelayerEndsOnlyAfterItsCleanUp) {
  base::FakeClock clock;
  base::Context ctx = BackgroundContextWithCancellationDelayer(clock);
  ASSERT_FALSE(EnableDelayedCancellationWithGracePeriod(ctx, base::kSecond));
  // Arming sets the length of the grace period but starts no countdown: an hour goes by with one
  // second armed, and the context lives until the clean-up.
  clock.Advance(base::kHour);
  EXPECT_FALSE(ctx.Err());
  ASSERT_FALSE(CleanupCancellationDelayer(ctx));
  clock.Advance(base::kSecond);
  EXPECT_EQ(ctx.Err(), base::ContextCanceled());
}

// The request's end stands for the parent's: whichever of it, the parent's
// end and the clean-up comes first ends the delayed context after the grace
// period, and the others change nothing after it.
TEST(EndableDelayerTest, TheFirstEndStartsTheGracePeriod) {
  enum class First { kEnd, kParent, kCleanup };
  struct Case {
    const char* name;
    bool parent_can_end;
    base::Duration grace;
    First first;
  };
  // A zero grace is still passed to the arming call and must behave as if none were armed. In the
  // rows whose parent cannot end, the later cancel() touches a context that the delayed one does
  // not hang from.
  const Case cases[] = {
      {"end, no grace", true, base::Duration(0), First::kEnd},
      {"end, grace", true, base::kSecond * 2, First::kEnd},
      {"end, background parent", false, base::kSecond, First::kEnd},
      {"parent, grace", true, base::kSecond, First::kParent},
      {"clean-up, grace", false, base::kSecond, First::kCleanup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::FakeClock clock;
    auto [cancellable, cancel] = base::Context::Background().WithCancel();
    const base::Context parent = Tagged(c.parent_can_end ? cancellable : base::Context::Background());
    base::Result<EndableDelayedContext> delayed = NewEndableContextWithCancellationDelayer(parent, clock);
    ASSERT_TRUE(delayed.ok()) << delayed.error().Message();
    const base::Context& ctx = delayed->ctx;
    EXPECT_EQ(*ctx.Value(kOpKey), "op-1");
    ASSERT_FALSE(EnableDelayedCancellationWithGracePeriod(ctx, c.grace));
    // Longer than any grace in the table, so a countdown wrongly begun by the arming would show
    // here.
    clock.Advance(base::kHour);
    EXPECT_FALSE(ctx.Err()) << "nothing ended yet";
    switch (c.first) {
      case First::kEnd: delayed->end(); break;
      case First::kParent: cancel(); break;
      case First::kCleanup: ASSERT_FALSE(CleanupCancellationDelayer(ctx)); break;
    }
    // The others, later, neither end it sooner nor arm a second grace period.
    base::Error rearmed = EnableDelayedCancellationWithGracePeriod(ctx, base::kHour);
    // With a grace period running, the new arming succeeds but its hour must have no effect, as
    // the clock steps below prove. With no grace the context has already ended, and arming it is
    // refused.
    if (c.grace > base::Duration(0)) {
      ASSERT_FALSE(rearmed);
    } else {
      EXPECT_EQ(rearmed, base::ContextCanceled()) << "ended at once";
    }
    // All three ends are called in every case, so the first one is also repeated.
    delayed->end();
    cancel();
    ASSERT_FALSE(CleanupCancellationDelayer(ctx));
    if (c.grace > base::Duration(0)) {
      // The clock has stood still since the first end, so the full grace is left to run. In the
      // two-second case the context must last until exactly two seconds.
      clock.Advance(c.grace - base::kNanosecond);
      EXPECT_FALSE(ctx.Err());
      clock.Advance(base::kNanosecond);
    }
    EXPECT_EQ(ctx.Err(), base::ContextCanceled());
    EXPECT_EQ(clock.ArmedTimers(), 0);
  }
}

// A delayed context that nothing ended, cleaned up or can still see keeps
// nothing alive: its delayer goes with its last context.
TEST(DelayerErrorsTest, AnAbandonedDelayerGoesWithItsLastContext) {
  base::FakeClock clock;
  auto [parent, cancel] = base::Context::Background().WithCancel();
  // The third maker hangs its context from a parent that is still live and can be cancelled. The
  // delayer must go all the same, so the parent may not keep it alive.
  const std::function<base::Context()> makers[] = {
      [&] { return BackgroundContextWithCancellationDelayer(clock); },
      [&] { return NewEndableContextWithCancellationDelayer(Tagged(base::Context::Background()), clock)->ctx; },
      [&, &parent = parent] { return *NewContextWithCancellationDelayer(Tagged(parent), clock); },
  };
  for (const auto& make : makers) {
    // A weak pointer watches the delayer without owning it; a shared one would itself keep it from
    // expiring.
    std::weak_ptr<cancellationDelayer> delayer;
    {
      base::Context ctx = make();
      ASSERT_NE(ctx.Value(CtxCancellationDelayerKey), nullptr);
      delayer = *ctx.Value(CtxCancellationDelayerKey);
      // Arming before the context goes checks that a grace period that was set but never started
      // holds no reference either.
      ASSERT_FALSE(EnableDelayedCancellationWithGracePeriod(ctx, base::kSecond));
    }
    EXPECT_TRUE(delayer.expired());
  }
  // The parent ends after its delayed context has gone. The grace period armed on it must not
  // start a timer now.
  cancel();
  EXPECT_EQ(clock.ArmedTimers(), 0);
}

using Lines = logger::testing::RecordingSink;

// Sixteen bytes at six bits a character need 22 characters without padding: 128 / 6, rounded up.
// The cast to unsigned char is needed because isalnum is undefined for negative values other than
// EOF.
bool IsRequestID(const std::string& id) {
  if (id.size() != 22) return false;
  for (char c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

TEST(RequestIDTest, TwentyTwoURLSafeCharacters) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    base::Result<std::string> id = MakeRandomRequestID();
    ASSERT_TRUE(id.ok());
    EXPECT_TRUE(IsRequestID(*id)) << *id;
    seen.insert(*id);
  }
  // A repeated ID would collapse in the set and leave fewer than 200.
  EXPECT_EQ(seen.size(), 200u);

  const uint8_t bytes[16] = {0xfb, 0xff, 0xbf, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // With fixed input the ID is fixed too, so its exact text can be compared.
  entropy::testing::FixedSource fixed(bytes);
  EXPECT_EQ(*MakeRandomRequestID(fixed), "-_-_AAECAwQFBgcICQoLDA");
  // One byte short of the sixteen: the call must fail and not build an ID from a partial read. The
  // error is looked for by its cause, so it may come wrapped in another.
  entropy::testing::FixedSource short_source(std::span(bytes, 15));
  base::Result<std::string> failed = MakeRandomRequestID(short_source);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(base::causeIs<tarncrypto::UnexpectedShortCryptoRandRead>(failed.error()));
}

TEST(RequestIDTest, TheTaggedIDSurvivesAReplay) {
  auto sink = std::make_shared<Lines>();
  auto log = std::make_shared<logger::TestLogger>(sink);
  base::Context ctx = CtxWithRandomIDReplayable(base::Context::Background(), kReqKey, "REQID", log);
  ASSERT_NE(ctx.Value(kReqKey), nullptr);
  const std::string id = *ctx.Value(kReqKey);
  EXPECT_TRUE(IsRequestID(id)) << id;
  EXPECT_EQ(logger::TagSuffix(ctx), " [tags:REQID=" + id + "]");
  base::Result<base::Context> replayed = NewContextWithReplayFrom(ctx);
  ASSERT_TRUE(replayed.ok());
  // The very same ID, not a newly drawn one: the recorded change has to hold the finished ID and
  // not the drawing of it.
  EXPECT_EQ(*replayed->Value(kReqKey), id);
  EXPECT_TRUE(sink->Lines().empty());

  entropy::testing::FailingSource broken(base::NewError("no entropy"));
  // A failing source costs the ID and not the request. A usable context still comes back, without
  // the value and with an empty tag list, and the failure is logged as one warning.
  base::Context without = CtxWithRandomIDReplayable(base::Context::Background(), kReqKey, "REQID", log, broken);
  EXPECT_EQ(without.Value(kReqKey), nullptr);
  EXPECT_EQ(logger::TagSuffix(without), " [tags:]");
  const std::vector<std::string> lines = sink->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[W] Couldn't generate a random request ID: no entropy"), std::string::npos)
      << lines[0];
  // Without a logger the failure is quiet.
  (void)CtxWithRandomIDReplayable(base::Context::Background(), kReqKey, "REQID", nullptr, broken);
}

// A program call's scope, as the drive makes one per call.
class RequestScopeTest : public ::testing::Test {
 protected:
  static constexpr base::ContextKey<std::string_view> kIDKey{"scope-id"};
  // Made once and never freed, so the address passed to NewRequestScope stays valid for as long as
  // any scope may use it.
  static const logger::CtxLogTags& Tags() {
    static const logger::CtxLogTags* tags = new logger::CtxLogTags{{logger::TagKey(kIDKey), "SID"}};
    return *tags;
  }
  // The deadline is counted from the fake clock's present time, so a scope started after earlier
  // steps of the clock still has its full thirty seconds.
  RequestScope Start(const base::Context& ctx = base::Context::Background()) {
    return NewRequestScope(ctx, id_, {&kIDKey, &Tags(), clock_.Now() + base::kSecond * 30, &clock_});
  }

  // tag_ is built from id_, and members are initialised in the order they are declared, so id_
  // must stay above it. Scopes within one test share this ID.
  const RequestID id_ = *NewRandomRequestID();
  const std::string tag_ = " [tags:SID=" + std::string(id_.view()) + "]";
  base::FakeClock clock_;
};

// Work that outlives the call (a background sync) sees the call's ID, tags,
// deadline and delayer, but not its end nor its calling-thread mark.
TEST_F(RequestScopeTest, AReplayOutlivesTheCall) {
  RequestScope scope = Start();
  EXPECT_TRUE(WorksOnCallingThread(scope.ctx));
  EXPECT_EQ(*scope.ctx.Value(kIDKey), id_.view());
  EXPECT_EQ(logger::TagSuffix(scope.ctx), tag_);
  // No grace period is armed, so the scope ends at once, and the replays below start from a
  // context that is already cancelled.
  scope.end();
  ASSERT_EQ(scope.ctx.Err(), base::ContextCanceled());

  base::Result<base::Context> replayed = NewContextWithReplayFrom(scope.ctx);
  ASSERT_TRUE(replayed.ok());
  base::Result<base::Context> again = NewContextWithReplayFrom(*replayed);
  ASSERT_TRUE(again.ok());
  for (const base::Context& ctx : {*replayed, *again}) {
    EXPECT_FALSE(ctx.Err());
    // The mark is left out of the replay because it speaks for the thread of the call, while
    // replayed work may run on another.
    EXPECT_FALSE(WorksOnCallingThread(ctx));
    EXPECT_EQ(logger::TagSuffix(ctx), tag_);
    EXPECT_EQ(ctx.Deadline(), scope.ctx.Deadline());
    // This compares the pointers held under the key: the replays share the scope's own delayer and
    // do not get a fresh one.
    EXPECT_EQ(*ctx.Value(CtxCancellationDelayerKey), *scope.ctx.Value(CtxCancellationDelayerKey));
  }
}

// The call's own changes come after those its context remembers, and its
// tag joins theirs.
TEST_F(RequestScopeTest, ItKeepsTheChangesItStartsFrom) {
  RequestScope scope = Start(Tagged(base::Context::Background()));
  // The order of the tags shows the order of the changes: OP was there first and SID joined it, in
  // the scope as well as in its replay.
  for (const base::Context& ctx : {scope.ctx, *NewContextWithReplayFrom(scope.ctx)}) {
    EXPECT_EQ(*ctx.Value(kOpKey), "op-1");
    EXPECT_EQ(logger::TagSuffix(ctx), " [tags:OP=op-1,SID=" + std::string(id_.view()) + "]");
  }
  scope.end();
}

// Whichever of the call's end and its context's end comes first starts the
// grace period armed by then; without one the scope ends at once.
TEST_F(RequestScopeTest, ItsEndWaitsForTheGracePeriod) {
  struct Case {
    const char* name;
    base::Duration grace;
    bool parentEnds;
  };
  const Case cases[] = {
      {"end, no grace", base::Duration(0), false},
      {"end, grace", base::kSecond * 2, false},
      {"parent, grace", base::kSecond, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [parent, cancel] = base::Context::Background().WithCancel();
    // This parent has no recorded changes. A scope accepts it, whereas
    // NewContextWithCancellationDelayer would refuse it.
    RequestScope scope = Start(parent);
    ASSERT_FALSE(EnableDelayedCancellationWithGracePeriod(scope.ctx, c.grace));
    if (c.parentEnds) {
      cancel();
    } else {
      scope.end();
    }
    if (c.grace > base::Duration(0)) {
      EXPECT_FALSE(scope.ctx.Err()) << "in its grace period";
      clock_.Advance(c.grace - base::kNanosecond);
      EXPECT_FALSE(scope.ctx.Err());
      clock_.Advance(base::kNanosecond);
    }
    EXPECT_EQ(scope.ctx.Err(), base::ContextCanceled());
    // One of these has already fired and the other comes late; neither may start another
    // countdown.
    scope.end();
    cancel();
    // The count covers the scope's thirty-second deadline too, so a scope that ended early must
    // not leave that timer waiting.
    EXPECT_EQ(clock_.ArmedTimers(), 0) << "nothing left armed";
  }
}

TEST_F(RequestScopeTest, ItEndsAtItsDeadline) {
  RequestScope scope = Start();
  // Taken while the scope is live; it must end at the same moment as the scope, not thirty seconds
  // after the replay was made.
  base::Result<base::Context> replayed = NewContextWithReplayFrom(scope.ctx);
  ASSERT_TRUE(replayed.ok());
  clock_.Advance(base::kSecond * 30 - base::kNanosecond);
  EXPECT_FALSE(scope.ctx.Err());
  clock_.Advance(base::kNanosecond);
  for (const base::Context& ctx : {scope.ctx, *replayed}) {
    // The wait is bounded, so a context that never signals its end fails the test and does not
    // hang it.
    ASSERT_TRUE(ctx.Done().WaitFor(std::chrono::seconds(60)));
    // The deadline keeps its own error and is not reported as a cancellation.
    EXPECT_EQ(ctx.Err(), base::DeadlineExceeded());
  }
  scope.end();
}

// The call's end, and any copy of it, ends the scope once: a second end, an
// end after the context ended by its deadline or its parent, or an end once
// every context of the scope is gone changes nothing, and it never reaches a
// replay of the scope.
TEST_F(RequestScopeTest, ItsEndFiresOnceAfterAnyEndAndNeverOnAReplay) {
  enum class First { kNothing, kEnd, kCopyOfEnd, kDeadline, kParent, kContextsGone };
  struct Case {
    const char* name;
    First first;
    base::Error want;
  };
  // `want` is the error left by whichever end came first, so a later end must not turn
  // DeadlineExceeded into ContextCanceled. The last row has no context left to read, and its empty
  // error is never compared.
  const Case cases[] = {
      {"end alone", First::kNothing, base::ContextCanceled()},
      {"end twice", First::kEnd, base::ContextCanceled()},
      {"a copy of end, then end", First::kCopyOfEnd, base::ContextCanceled()},
      {"the deadline, then end", First::kDeadline, base::DeadlineExceeded()},
      {"the parent, then end", First::kParent, base::ContextCanceled()},
      {"every context gone, then end", First::kContextsGone, base::Error()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [parent, cancelParent] = base::Context::Background().WithCancel();
    RequestScope scope = Start(parent);
    // The replay is made before anything ends, so every kind of end gets the chance to reach it
    // wrongly.
    base::Result<base::Context> replayed = NewContextWithReplayFrom(scope.ctx);
    ASSERT_TRUE(replayed.ok());
    std::weak_ptr<cancellationDelayer> delayer = *scope.ctx.Value(CtxCancellationDelayerKey);
    switch (c.first) {
      case First::kNothing:
        break;
      case First::kEnd:
        scope.end();
        break;
      case First::kCopyOfEnd: {
        // The copy must act on the same scope as the original, which makes the calls to
        // scope.end() below repeats.
        const base::CancelFunc copy = scope.end;
        copy();
        break;
      }
      case First::kDeadline:
        // Exactly the deadline, as the scope was started at the clock's present time.
        clock_.Advance(base::kSecond * 30);
        break;
      case First::kParent:
        cancelParent();
        break;
      case First::kContextsGone:
        // Replacing the context drops the scope's hold on it while scope.end stays callable; the
        // calls below then have no scope context to end.
        scope.ctx = base::Context::Background();
        break;
    }
    scope.end();
    scope.end();
    if (c.first != First::kContextsGone) {
      EXPECT_EQ(scope.ctx.Err(), c.want);
      ASSERT_TRUE(scope.ctx.Done().WaitFor(std::chrono::seconds(60)));
    }
    // The weak pointer may have nothing left to lock, and then the check is skipped.
    if (auto d = delayer.lock()) {
      EXPECT_EQ(d->canceled.load(), 1) << "ended once";
    }
    // The deadline is the one end a replay shares with its scope. After the call's end or the
    // parent's, the replay must still be live.
    if (c.first == First::kDeadline) {
      EXPECT_EQ(replayed->Err(), base::DeadlineExceeded()) << "a replay keeps the deadline";
    } else {
      EXPECT_FALSE(replayed->Err()) << "a replay keeps none of the call's cancellation";
    }
    cancelParent();
    *replayed = base::Context::Background();  // its own deadline goes with it
    EXPECT_EQ(clock_.ArmedTimers(), 0) << "nothing left armed";
  }
}

TEST(RunUnlessCanceledTest, GivesTheResultOfTheWork) {
  // An error from the work passes through as it is, and a success stays a success.
  base::Error err = runUnlessCanceled(base::Context::Background(), [] { return base::NewError("work failed"); });
  EXPECT_EQ(err.Message(), "work failed");
  EXPECT_FALSE(runUnlessCanceled(base::Context::Background(), [] { return base::Error(); }));
}

TEST(RunUnlessCanceledTest, ReturnsWhileTheWorkRunsOn) {
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  base::Event started, release, finished;
  // Waiting for `started` makes the cancellation arrive while the work is running. Cancelled
  // sooner, the context might start no work at all, and `finished` would never be set.
  std::thread canceller([&, cancel = cancel] {
    started.WaitFor(base::kSecond * 30);
    cancel();
  });
  // The work runs on after this call returns, so it takes copies of the events instead of
  // references into the test's frame. The copies share their state with the originals, or the Set
  // calls would not be seen outside.
  base::Error err = runUnlessCanceled(ctx, [=] {
    started.Set();
    release.WaitFor(base::kSecond * 30);
    finished.Set();
    return base::NewError("dropped");
  });
  canceller.join();
  EXPECT_EQ(err, base::ContextCanceled());
  // The work is still held at `release`, so the call can only have returned because of the
  // cancellation.
  EXPECT_FALSE(finished.IsSet());
  // Released only after the check above; the work then runs to its end although its result was
  // dropped.
  release.Set();
  EXPECT_TRUE(finished.WaitFor(base::kSecond * 30));
}

TEST(RunUnlessCanceledTest, AMarkedContextRunsTheWorkOnTheCallingThread) {
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ran;
  // References are enough here: the calls that run this work are never cancelled, so they return
  // only after it has finished.
  auto work = [&] {
    ran = std::this_thread::get_id();
    return base::NewError("work failed");
  };
  EXPECT_EQ(runUnlessCanceled(WithWorkOnCallingThread(base::Context::Background()), work).Message(), "work failed");
  EXPECT_EQ(ran, caller);
  // A default thread ID names no thread, so a value left over from the previous run cannot satisfy
  // the next check.
  ran = {};
  EXPECT_EQ(runUnlessCanceled(base::Context::Background(), work).Message(), "work failed");
  EXPECT_NE(ran, caller) << "unmarked: on a task of its own";

  // The mark is a value and carries over to the cancellable child, so even a marked context must
  // check for its end before it starts the work.
  auto [ctx, cancel] = WithWorkOnCallingThread(base::Context::Background()).WithCancel();
  cancel();
  ran = {};
  EXPECT_EQ(runUnlessCanceled(ctx, work), base::ContextCanceled());
  EXPECT_EQ(ran, std::thread::id()) << "an ended context starts no work";
}

TEST(CheckContextTest, NeverWaits) {
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  EXPECT_FALSE(checkContext(ctx));
  cancel();
  base::Error err = checkContext(ctx);
  // The error is matched by cause because it also carries a stack; its message stays that of the
  // plain cancellation.
  EXPECT_TRUE(base::causeIs(err, base::ContextCanceled()));
  EXPECT_NE(err.get()->Stack(), nullptr);
  EXPECT_EQ(err.Message(), "context canceled");
}

TEST(LinkedContextTest, ValuesFromOneEndingFromTheOther) {
  auto [op, cancel] = Tagged(base::Context::Background()).WithCancel();
  // The first argument decides when the linked context ends and the second supplies its values.
  // Cancelling `op` therefore leaves it live with op's tags; with the arguments swapped it would
  // have ended.
  base::Context linked = linkedContext(base::Context::Background(), op);
  cancel();
  EXPECT_FALSE(linked.Err());
  EXPECT_EQ(logger::TagSuffix(linked), " [tags:OP=op-1]");
}

}  // namespace
}  // namespace libtarn
