#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "base/clock.h"

namespace base {
namespace {

constexpr ContextKey<std::string> kName{"name"};
constexpr ContextKey<int> kCount{"count"};

TEST(ContextTest, ValuesAreInheritedAndShadowed) {
  Context root = Context::Background();
  Context a = root.WithValue(kName, std::string("a"));
  Context b = a.WithValue(kCount, 3).WithValue(kName, std::string("b"));
  EXPECT_EQ(root.Value(kName), nullptr);
  EXPECT_EQ(*a.Value(kName), "a");
  EXPECT_EQ(*b.Value(kName), "b");
  EXPECT_EQ(*b.Value(kCount), 3);
  EXPECT_EQ(a.Value(kCount), nullptr);
  auto [child, cancel] = b.WithCancel();
  EXPECT_EQ(*child.Value(kName), "b") << "scopes keep values";
  cancel();
}

// A node of several values answers for its own keys only: others, and the
// cancellation, come from the chain it hangs in, and a nearer value of one of
// its keys shadows it.
TEST(ContextTest, AValuesNodeAnswersForItsKeysOnly) {
  struct Pair final : Context::ValuesNode {
    std::string name = "pair";
    int count = 2;
    const void* Find(const void* key) const override {
      if (key == &kName) return &name;
      if (key == &kCount) return &count;
      return nullptr;
    }
  };
  constexpr ContextKey<std::string> kOther{"other"};
  auto [parent, cancel] = Context::Background().WithValue(kOther, std::string("below")).WithCancel();
  const Context values = parent.WithValues(std::make_shared<Pair>());
  EXPECT_EQ(*values.Value(kName), "pair");
  EXPECT_EQ(*values.Value(kCount), 2);
  EXPECT_EQ(*values.Value(kOther), "below");
  const Context shadowed = values.WithValue(kCount, 5);
  EXPECT_EQ(*shadowed.Value(kCount), 5);
  EXPECT_EQ(*shadowed.Value(kName), "pair");
  cancel();
  EXPECT_EQ(values.Err(), ContextCanceled()) << "the node keeps the chain's scope";
}

TEST(ContextTest, CancelReachesChildrenNotParents) {
  auto [parent, cancel_parent] = Context::Background().WithCancel();
  auto [child, cancel_child] = parent.WithCancel();
  auto [grandchild, cancel_grandchild] = child.WithValue(kCount, 1).WithCancel();

  cancel_child();
  EXPECT_FALSE(parent.Err());
  EXPECT_FALSE(parent.Done().IsSet());
  EXPECT_EQ(child.Err(), ContextCanceled());
  EXPECT_EQ(grandchild.Err(), ContextCanceled());
  EXPECT_EQ(child.Err().Message(), "context canceled");

  auto [late, cancel_late] = child.WithCancel();
  EXPECT_EQ(late.Err(), ContextCanceled()) << "a child of an ended context starts ended";

  auto [sibling, cancel_sibling] = parent.WithCancel();
  cancel_parent();
  EXPECT_TRUE(sibling.Done().IsSet());
  cancel_parent();  // repeated calls are harmless
  cancel_grandchild();
  cancel_late();
  cancel_sibling();
}

TEST(ContextTest, DeadlineOnFakeClock) {
  FakeClock clock;
  auto [ctx, cancel] = Context::Background().WithTimeout(kSecond * 10, clock);
  ASSERT_TRUE(ctx.Deadline().has_value());
  EXPECT_EQ(*ctx.Deadline(), clock.Now() + kSecond * 10);
  auto [shorter, cancel_shorter] = ctx.WithTimeout(kSecond * 2, clock);
  auto [longer, cancel_longer] = ctx.WithTimeout(kSecond * 60, clock);
  EXPECT_EQ(*longer.Deadline(), *ctx.Deadline()) << "a parent's earlier deadline stays";

  clock.Advance(kSecond * 2);
  EXPECT_EQ(shorter.Err(), DeadlineExceeded());
  EXPECT_EQ(shorter.Err().Message(), "context deadline exceeded");
  EXPECT_FALSE(ctx.Err());
  clock.Advance(kSecond * 8);
  EXPECT_EQ(ctx.Err(), DeadlineExceeded());
  EXPECT_EQ(longer.Err(), DeadlineExceeded());
  cancel();
  EXPECT_EQ(ctx.Err(), DeadlineExceeded()) << "the first reason stays";
  cancel_shorter();
  cancel_longer();
}

TEST(ContextTest, PastDeadlineEndsAtOnce) {
  FakeClock clock;
  auto [ctx, cancel] = Context::Background().WithDeadline(clock.Now() - kSecond, clock);
  EXPECT_EQ(ctx.Err(), DeadlineExceeded());
  cancel();
}

// Scopes that end without a cancel, as most do, leave no timer behind; one
// still referred to keeps its deadline.
TEST(ContextTest, DroppedDeadlineStopsItsTimer) {
  FakeClock clock;
  {
    auto [ctx, cancel] = Context::Background().WithTimeout(kHour, clock);
    auto [child, cancel_child] = ctx.WithTimeout(kMinute, clock);
    EXPECT_EQ(clock.ArmedTimers(), 2);
  }
  EXPECT_EQ(clock.ArmedTimers(), 0);
  Context kept = Context::Background().WithTimeout(kHour, clock).first.WithValue(kCount, 1);
  EXPECT_EQ(clock.ArmedTimers(), 1);
  clock.Advance(kHour);
  EXPECT_EQ(kept.Err(), DeadlineExceeded());
}

TEST(ContextTest, RealDeadlineEndsAWait) {
  auto [ctx, cancel] = Context::Background().WithTimeout(kMillisecond * 20);
  Event never;
  EXPECT_EQ(never.Wait(ctx), DeadlineExceeded());
  cancel();
}

// On the system clock a deadline arms no timer until something waits, yet
// it is in force all the same: a check after it passed sees it, and a waiter,
// on the context or a child made before anyone waited, wakes at it.
TEST(ContextTest, AnUnwatchedRealDeadlineStillEnds) {
  struct Case {
    const char* name;
    bool wait;                   // wait on Done() rather than only check Err()
    bool child;                  // look at a child made before the deadline
    bool later_child_deadline;   // that child asked for a later deadline of its own
    bool take_done_first;        // the waiter took Done() before the deadline passed
  };
  const Case cases[] = {
      {"checked after the deadline", false, false, false, false},
      {"a child checked after the deadline", false, true, false, false},
      {"a waiter on the context", true, false, false, false},
      {"a waiter on a child only", true, true, false, false},
      {"a waiter on a child with a later deadline", true, true, true, false},
      {"a waiter that took Done() early", true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = Context::Background().WithTimeout(kMillisecond * 5);
    auto [child, cancel_child] = c.later_child_deadline ? ctx.WithTimeout(kHour) : ctx.WithCancel();
    const Context& watched = c.child ? child : ctx;
    std::optional<Event> early;
    if (c.take_done_first) early = watched.Done();
    if (c.wait) {
      EXPECT_TRUE((early ? *early : watched.Done()).WaitFor(kSecond * 30));
    } else {
      while (SystemClock().Now() < *ctx.Deadline()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(watched.Err(), DeadlineExceeded());
    EXPECT_TRUE(watched.Done().IsSet());
    EXPECT_EQ(ctx.Err(), DeadlineExceeded()) << "the parent's deadline has passed too";
    cancel_child();
    cancel();
    EXPECT_EQ(watched.Err(), DeadlineExceeded()) << "the first reason stays";
  }
}

// Cancelled before its unwatched deadline, a context keeps that reason.
TEST(ContextTest, ACancelBeforeAnUnwatchedDeadlineStays) {
  auto [ctx, cancel] = Context::Background().WithTimeout(kMillisecond);
  cancel();
  while (SystemClock().Now() < *ctx.Deadline()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ctx.Err(), ContextCanceled());
  EXPECT_TRUE(ctx.Done().IsSet());
}

TEST(ContextTest, WaitEndsOnCancelFromAnotherThread) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  Event never;
  std::thread t([cancel = cancel] { cancel(); });
  EXPECT_EQ(never.Wait(ctx), ContextCanceled());
  t.join();
}

TEST(ContextTest, WithoutCancelKeepsValuesOnly) {
  auto [ctx, cancel] = Context::Background().WithValue(kCount, 9).WithCancel();
  Context detached = ctx.WithoutCancel();
  cancel();
  EXPECT_FALSE(detached.Err());
  EXPECT_EQ(*detached.Value(kCount), 9);
}

TEST(ContextTest, WithCancellationOfTakesValuesFromOneAndEndingFromTheOther) {
  auto [values, cancel_values] = Context::Background().WithValue(kCount, 4).WithCancel();
  auto [ending, cancel_ending] = Context::Background().WithCancel();
  Context linked = values.WithCancellationOf(ending);
  cancel_values();
  EXPECT_FALSE(linked.Err()) << "the values' context does not end it";
  EXPECT_EQ(*linked.Value(kCount), 4);
  EXPECT_EQ(ending.Value(kCount), nullptr);
  cancel_ending();
  EXPECT_EQ(linked.Err(), ContextCanceled());
  EXPECT_TRUE(linked.Done().IsSet());
}

// The linked context holds the other's cancellation on its own: dropping
// every handle on the other leaves it cancellable and waitable.
TEST(ContextTest, ALinkedContextOutlivesTheOneItsEndingComesFrom) {
  Context linked = Context::Background();
  CancelFunc cancel;
  {
    auto [ending, cancel_ending] = Context::Background().WithCancel();
    linked = Context::Background().WithValue(kCount, 5).WithCancellationOf(ending);
    cancel = cancel_ending;
  }
  EXPECT_TRUE(linked.CanEnd());
  EXPECT_FALSE(linked.Err());
  cancel();
  EXPECT_EQ(linked.Err(), ContextCanceled());
  EXPECT_TRUE(linked.Done().IsSet());
  EXPECT_EQ(*linked.Value(kCount), 5);
}

// A value lives exactly as long as some context carries it, however the
// contexts derived from it come and go; a lookup's pointer stays valid that long.
TEST(ContextTest, AValueLivesAsLongAsAContextCarriesIt) {
  struct Tracked {
    std::shared_ptr<int> alive;
  };
  static constexpr ContextKey<Tracked> kTracked{"tracked"};
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> watch = token;
  std::optional<Context> child;
  {
    Context carrier = Context::Background().WithValue(kTracked, Tracked{std::move(token)});
    auto [scoped, cancel] = carrier.WithCancel();
    child = scoped.WithValue(kCount, 2);
    cancel();
  }
  const Tracked* seen = child->Value(kTracked);
  ASSERT_NE(seen, nullptr);
  EXPECT_FALSE(watch.expired()) << "the child still carries it";
  EXPECT_EQ(*seen->alive, 1);
  child.reset();
  EXPECT_TRUE(watch.expired()) << "no context carries it any more";
}

// Done() asked for only after the context ended, however it ended, is
// already set, and so is a child's made before or after.
TEST(ContextTest, DoneAskedAfterTheEndIsSet) {
  struct Case {
    const char* name;
    std::function<std::pair<Context, CancelFunc>(FakeClock&)> make;
    std::function<void(FakeClock&, const CancelFunc&)> end;
    Error why;
  };
  const Case cases[] = {
      {"its own cancel", [](FakeClock&) { return Context::Background().WithCancel(); },
       [](FakeClock&, const CancelFunc& cancel) { cancel(); }, ContextCanceled()},
      {"a deadline already passed",
       [](FakeClock& clock) { return Context::Background().WithDeadline(clock.Now().Add(-kSecond), clock); },
       [](FakeClock&, const CancelFunc&) {}, DeadlineExceeded()},
      {"a deadline that passed unwatched",
       [](FakeClock& clock) { return Context::Background().WithTimeout(kSecond, clock); },
       [](FakeClock& clock, const CancelFunc&) { clock.Advance(kSecond * 2); }, DeadlineExceeded()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    auto [ctx, cancel] = c.make(clock);
    auto [early, cancel_early] = ctx.WithCancel();
    c.end(clock, cancel);
    auto [late, cancel_late] = ctx.WithCancel();
    for (const Context* seen : {&ctx, &early, &late}) {
      EXPECT_EQ(seen->Err(), c.why);
      EXPECT_TRUE(seen->Done().IsSet());
      EXPECT_EQ(seen->Done().Wait(Context::Background()), Error());
    }
    cancel_late();
    cancel_early();
    cancel();
  }
}

TEST(EventTest, SetOnceAndWaitAny) {
  Event a, b;
  EXPECT_EQ(WaitAny({&a, &b}, kMillisecond), -1);
  EXPECT_TRUE(b.Set());
  EXPECT_FALSE(b.Set());
  EXPECT_EQ(WaitAny({&a, &b}), 1);
  a.Set();
  EXPECT_EQ(WaitAny({&a, &b}), 0) << "the first listed set event wins";
  Event copy = a;
  EXPECT_TRUE(copy.IsSet()) << "copies share the event";
  EXPECT_EQ(a.Wait(Context::Background()), Error());

  Event c, d, e, f;
  EXPECT_EQ(WaitAny({&c, &d, &e, &f, &b}), 4) << "more events than a wait keeps on its stack";
  EXPECT_EQ(WaitAny({c, d, e, f}, kMillisecond), -1);
}

TEST(EventTest, ManyWaitersAllWake) {
  Event go;
  std::atomic<int> woke{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      if (!go.Wait(Context::Background())) woke++;
    });
  }
  go.Set();
  for (auto& t : threads) t.join();
  EXPECT_EQ(woke.load(), 16);
}

TEST(ClockTest, FakeTimersFireInOrderDuringAdvance) {
  FakeClock clock;
  Time start = clock.Now();
  std::vector<int> fired;
  std::vector<Time> seen;
  clock.AfterFunc(kSecond * 3, [&] { fired.push_back(3); seen.push_back(clock.Now()); });
  clock.AfterFunc(kSecond, [&] { fired.push_back(1); seen.push_back(clock.Now()); });
  auto stopped = clock.AfterFunc(kSecond * 2, [&] { fired.push_back(2); });
  EXPECT_EQ(clock.ArmedTimers(), 3);
  EXPECT_TRUE(stopped->Stop());
  EXPECT_FALSE(stopped->Stop());
  clock.Advance(kSecond * 2);
  EXPECT_EQ(fired, std::vector<int>{1});
  clock.Advance(kSecond * 5);
  EXPECT_EQ(fired, (std::vector<int>{1, 3}));
  EXPECT_EQ(seen[0], start + kSecond);
  EXPECT_EQ(seen[1], start + kSecond * 3);
  EXPECT_EQ(clock.Now(), start + kSecond * 7);
}

TEST(ClockTest, SleepOnFakeClockEndsOnAdvanceOrCancel) {
  FakeClock clock;
  auto [ctx, cancel] = Context::Background().WithCancel();
  Error slept = NewError("unset");
  std::thread sleeper([&, ctx = ctx] { slept = clock.Sleep(ctx, kMinute); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(kMinute);
  sleeper.join();
  EXPECT_FALSE(slept);

  std::thread cancelled([&, ctx = ctx] { slept = clock.Sleep(ctx, kMinute); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  cancel();
  cancelled.join();
  EXPECT_EQ(slept, ContextCanceled());
  EXPECT_EQ(clock.ArmedTimers(), 0) << "a cancelled sleep stops its timer";
}

// A clock whose timers are due as they are armed, as when an advance races
// the sleep that armed one.
class DueClock : public FakeClock {
 public:
  std::unique_ptr<Timer> AfterFunc(Duration delay, std::function<void()> fn) override {
    std::unique_ptr<Timer> timer = FakeClock::AfterFunc(delay, std::move(fn));
    Advance(delay);
    return timer;
  }
};

// A context that ended before the sleep began ends it, whatever the timer
// does: a loop that sleeps until cancelled runs no round after its cancel.
TEST(ClockTest, SleepOnAnEndedContextEndsAtOnce) {
  DueClock clock;
  auto [ctx, cancel] = Context::Background().WithCancel();
  EXPECT_FALSE(clock.Sleep(ctx, kMinute)) << "a due timer ends the sleep";
  cancel();
  EXPECT_EQ(clock.Sleep(ctx, kMinute), ContextCanceled());
  EXPECT_EQ(clock.ArmedTimers(), 0);
}

// A timer's function may hold the last reference to a context with a deadline
// of its own: the function ends, fired or stopped, with no lock of the clock
// held, since that context's end stops its timer.
TEST(ClockTest, ATimersFunctionMayHoldTheLastDeadline) {
  FakeClock clock;
  auto deadline = [&] { return Context::Background().WithTimeout(kHour, clock).first; };
  bool fired = false;
  clock.AfterFunc(kSecond, [ctx = deadline(), &fired] { fired = true; });
  std::unique_ptr<Timer> stopped = clock.AfterFunc(kSecond, [ctx = deadline()] {});
  EXPECT_EQ(clock.ArmedTimers(), 4);
  EXPECT_TRUE(stopped->Stop());
  clock.Advance(kSecond);
  EXPECT_TRUE(fired);
  EXPECT_EQ(clock.ArmedTimers(), 0);

  Event ran;
  SystemClock().AfterFunc(kMillisecond, [ctx = Context::Background().WithTimeout(kHour).first, ran] {
    ran.Set();
  });
  EXPECT_TRUE(ran.WaitFor(kSecond * 30));
  EXPECT_TRUE(SystemClock().After(kMillisecond).WaitFor(kSecond * 30)) << "the timers' thread goes on";
  std::unique_ptr<Timer> dropped =
      SystemClock().AfterFunc(kHour, [ctx = Context::Background().WithTimeout(kHour).first] {});
  EXPECT_TRUE(dropped->Stop());
}

TEST(ClockTest, SystemTimerFires) {
  Event done = SystemClock().After(kMillisecond);
  EXPECT_TRUE(done.WaitFor(kSecond * 30));
}

}  // namespace
}  // namespace base

#include "base/rpc_tags.h"

namespace base {
namespace {

TEST(ContextTest, NamedValuesAndRpcTags) {
  Context ctx = Context::Background().WithNamedValue("op", "1").WithNamedValue("op", "2");
  ASSERT_NE(ctx.NamedValue("op"), nullptr);
  EXPECT_EQ(*ctx.NamedValue("op"), "2");
  EXPECT_EQ(ctx.NamedValue("other"), nullptr);

  EXPECT_FALSE(RpcTagsFromContext(ctx).has_value());
  Context tagged = AddRpcTagsToContext(ctx, {{"a", "1"}, {"b", "2"}});
  Context retagged = AddRpcTagsToContext(tagged, {{"b", "3"}});
  EXPECT_EQ(*RpcTagsFromContext(retagged), (CtxRpcTags{{"a", "1"}, {"b", "3"}}));
  EXPECT_EQ(*RpcTagsFromContext(tagged), (CtxRpcTags{{"a", "1"}, {"b", "2"}})) << "parents keep theirs";
  EXPECT_FALSE(RpcTagsFromContext(ClearRpcTags(retagged)).has_value());
}

}  // namespace
}  // namespace base
