/*
 * Checks the queue's order, closing, cancellation and wake-ups. Blocking calls run on background
 * threads that report through a hand-off, so a call that fails to return shows up as a timed-out
 * wait. The last test puts many producers and consumers through a small queue and accounts for
 * every value.
 */
#include "base/bounded_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "base/hand_off.h"
#include "base/testing/generous.h"

namespace base {
namespace {

using base::testing::kGenerous;

TEST(BoundedQueueTest, FirstInFirstOutAndCloseDrains) {
  Context ctx = Context::Background();
  BoundedQueue<int> queue(2);
  ASSERT_FALSE(queue.Send(ctx, 1));
  ASSERT_TRUE(queue.TrySend(2));
  EXPECT_FALSE(queue.TrySend(3)) << "full";
  EXPECT_EQ(queue.Size(), 2u);
  EXPECT_EQ(*queue.Receive(ctx), 1);

  queue.Close();
  EXPECT_EQ(queue.Send(ctx, 4), QueueClosed());
  EXPECT_EQ(queue.Send(ctx, 4).Message(), "send on a closed queue");
  EXPECT_FALSE(queue.TrySend(4));
  // Closing stops new values only, so the 2 sent earlier is still there, and the end of the stream
  // comes after it.
  EXPECT_EQ(queue.TryReceive(), 2) << "a closed queue still gives what it holds";
  Result<int> end = queue.Receive(ctx);
  EXPECT_EQ(end.error(), EndOfStream());
  EXPECT_EQ(queue.TryReceive(), std::nullopt);
}

// Runs a blocking call on its own thread; its result arrives through a hand-off.
HandOff<bool> InBackground(std::function<Error()> call, Error* err, std::thread* thread) {
  // The thread works on its own copy while the caller receives another, so this relies on copies
  // of a hand-off sharing one state.
  HandOff<bool> done;
  *thread = std::thread([=] {
    *err = call();
    // Comes after the error is stored, so a ready hand-off means the result is in place. `err`,
    // and whatever `call` captures by reference, must outlive the thread.
    done.Put(true);
  });
  return done;
}

TEST(BoundedQueueTest, SendOnFullQueueEndsWithItsContext) {
  FakeClock clock;
  auto [cancelled, cancel] = Context::Background().WithCancel();
  auto [timed, cancel_timed] = Context::Background().WithTimeout(kSecond, clock);
  struct Case {
    const char* name;
    Context ctx;
    std::function<void()> end;
    Error want;
  };
  const Case cases[] = {
      {"cancel", cancelled, cancel, ContextCanceled()},
      {"deadline", timed, [&clock] { clock.Advance(kSecond); }, DeadlineExceeded()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoundedQueue<int> queue(1);
    ASSERT_TRUE(queue.TrySend(1));
    Error err;
    std::thread sender;
    HandOff<bool> done = InBackground([&] { return queue.Send(c.ctx, 2); }, &err, &sender);
    // It makes no difference whether the sender is already waiting: the queue stays full, so a
    // late Send also finds the context ended and returns its error.
    c.end();
    EXPECT_TRUE(done.Ready().WaitFor(kGenerous));
    sender.join();
    EXPECT_EQ(err, c.want);
    EXPECT_EQ(queue.TryReceive(), 1);
    EXPECT_EQ(queue.TryReceive(), std::nullopt) << "a cancelled send adds nothing";
  }
  cancel_timed();
}

TEST(BoundedQueueTest, WaitersWakeOnCloseAndOnCancel) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  BoundedQueue<int> full(1);
  ASSERT_TRUE(full.TrySend(1));
  BoundedQueue<int> empty(1);
  Error send_err, receive_err, cancelled_err;
  std::thread sender, receiver, cancelled;
  // The init-capture `&ctx = ctx` gives the lambda an ordinary reference, because before C++20 a
  // structured binding can't be captured directly.
  HandOff<bool> sent = InBackground([&, &ctx = ctx] { return full.Send(ctx, 2); }, &send_err, &sender);
  HandOff<bool> received =
      InBackground([&, &ctx = ctx] { return empty.Receive(ctx).error(); }, &receive_err, &receiver);
  // This queue is neither filled nor closed, so its receiver can end only through the context.
  BoundedQueue<int> never(1);
  HandOff<bool> gave_up =
      InBackground([&, &ctx = ctx] { return never.Receive(ctx).error(); }, &cancelled_err, &cancelled);

  full.Close();
  empty.Close();
  EXPECT_TRUE(sent.Ready().WaitFor(kGenerous));
  EXPECT_TRUE(received.Ready().WaitFor(kGenerous));
  // Cancelled only after the first two calls have returned, since they share this context and
  // could otherwise end with its error instead of the queue's.
  cancel();
  EXPECT_TRUE(gave_up.Ready().WaitFor(kGenerous));
  sender.join();
  receiver.join();
  cancelled.join();
  EXPECT_EQ(send_err, QueueClosed());
  EXPECT_EQ(receive_err, EndOfStream());
  EXPECT_EQ(cancelled_err, ContextCanceled());
}

// Sixteen threads through a small queue: every value arrives exactly once and
// nobody is left waiting. A lost wake-up shows as the deadline passing.
TEST(BoundedQueueTest, NoLostWakeUpsUnderStress) {
  constexpr int kProducers = 8, kConsumers = 8, kEach = 2000;
  auto [ctx, cancel] = Context::Background().WithTimeout(kGenerous);
  // Four places for sixteen threads make the queue run full and empty often, so both kinds of
  // waiting are exercised.
  BoundedQueue<int> queue(4);
  std::vector<std::vector<int>> got(kConsumers);
  // Each thread writes only its own slot, producers in 0 to 7 and consumers in 8 to 15, so no lock
  // is needed. The same holds for `got`.
  std::vector<Error> errors(kProducers + kConsumers);
  std::vector<std::thread> producers, consumers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, &ctx = ctx, p] {
      // Every value is unique and names its producer: producer 3 sends 6005 as its value 5, and
      // 6005 / 2000 gives 3 again.
      for (int i = 0; i < kEach && !errors[p]; ++i) errors[p] = queue.Send(ctx, p * kEach + i);
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&, &ctx = ctx, c] {
      for (;;) {
        Result<int> value = queue.Receive(ctx);
        if (!value.ok()) {
          // The end of the stream is the normal way out; anything else, such as the deadline, is
          // recorded as a failure.
          if (value.error() != EndOfStream()) errors[kProducers + c] = value.error();
          return;
        }
        got[c].push_back(*value);
      }
    });
  }
  for (std::thread& t : producers) t.join();
  // Closing has to wait for the producers, or a pending Send would fail with QueueClosed(). It
  // must come before joining the consumers, which leave their loops only when the stream ends.
  queue.Close();
  for (std::thread& t : consumers) t.join();
  cancel();

  for (const Error& err : errors) EXPECT_FALSE(err) << err.Message();
  std::vector<int> all;
  for (const std::vector<int>& part : got) {
    // Order is checked within one consumer's values, as nothing fixes the order between consumers.
    // Starting at -1 lets value 0 pass.
    std::vector<int> last(kProducers, -1);
    for (int v : part) {
      EXPECT_GT(v, last[v / kEach]) << "one producer's values keep their order";
      last[v / kEach] = v;
    }
    all.insert(all.end(), part.begin(), part.end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), size_t{kProducers * kEach});
  // With the size already right, a duplicate that hides a lost value would still break the run
  // from 0 to 15999.
  for (int i = 0; i < kProducers * kEach; ++i) ASSERT_EQ(all[i], i);
}

}  // namespace
}  // namespace base
