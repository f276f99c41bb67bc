/*
 * Tests WaitAny over events from queues and a hand-off. The result is the index of a ready event
 * in the list, or -1 when the timeout ends the wait. Events stay tied to their source, so one
 * taken before a change is set by that change.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/bounded_queue.h"
#include "base/hand_off.h"
#include "base/testing/generous.h"
#include "base/unbounded_queue.h"

namespace base {
namespace {

using base::testing::kGenerous;

TEST(WaitAnyTest, QueuesAndHandOffsTakePart) {
  UnboundedQueue<int> notifications;
  BoundedQueue<int> requests(1);
  HandOff<int> reply;

  // Nothing is ready: only the timeout ends the wait.
  EXPECT_EQ(WaitAny({notifications.Readable(), requests.Readable(), reply.Ready()}, kMillisecond * 5), -1);

  Event readable = requests.Readable();
  std::thread producer([&] { requests.TrySend(1); });
  EXPECT_EQ(WaitAny({notifications.Readable(), readable, reply.Ready()}, kGenerous), 1)
      << "an event taken before the send is set by it";
  producer.join();

  // The one slot holds the value just sent, so the queue cannot become writable until the receive
  // below.
  EXPECT_EQ(WaitAny({requests.Writable()}, kMillisecond * 5), -1) << "full";
  Event writable = requests.Writable();
  EXPECT_EQ(requests.TryReceive(), 1);
  EXPECT_TRUE(writable.IsSet());

  reply.Put(2);
  // The receive emptied requests, which leaves reply, at index 2, as the only ready event.
  EXPECT_EQ(WaitAny({notifications.Readable(), requests.Readable(), reply.Ready()}, kGenerous), 2);
  notifications.Close();
  EXPECT_EQ(WaitAny({notifications.Readable(), requests.Readable()}, kGenerous), 0)
      << "a closed queue is readable: Receive gives the end of the stream";
}

TEST(WaitAnyTest, ReadableLoopSkipsValuesTakenByOthers) {
  // Two consumers wake for one value; the loser sees an empty queue and waits again.
  BoundedQueue<int> queue(4);
  auto [ctx, cancel] = Context::Background().WithTimeout(kGenerous);
  auto consume = [&, &ctx = ctx]() -> int {
    for (;;) {
      if (std::optional<int> v = queue.TryReceive()) return *v;
      // Index 1 is the context's end, so a consumer that runs out of time gives -1.
      if (WaitAny({queue.Readable(), ctx.Done()}) != 0) return -1;
    }
  };
  int a = 0, b = 0;
  std::thread first([&] { a = consume(); });
  std::thread second([&] { b = consume(); });
  queue.TrySend(10);
  queue.TrySend(20);
  first.join();
  second.join();
  cancel();
  // Either consumer may get either value, so only the sum is fixed; a timeout would spoil it, as
  // in 10 - 1 = 9.
  EXPECT_EQ(a + b, 30);
}

}  // namespace
}  // namespace base
