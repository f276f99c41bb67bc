/*
 * Tests an unbounded queue on one thread and with many producers. Pushes succeed until Close;
 * after it a push is refused, while values already held still come out in order before the
 * end-of-stream error. The threaded test counts how often each value arrives, so a lost or doubled
 * one shows.
 */
#include "base/unbounded_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace base {
namespace {

TEST(UnboundedQueueTest, PushNeverWaitsAndCloseDrains) {
  UnboundedQueue<int> queue;
  constexpr int kMany = 10000;
  for (int i = 0; i < kMany; ++i) ASSERT_TRUE(queue.Push(i));
  EXPECT_EQ(queue.Size(), size_t{kMany});
  queue.Close();
  EXPECT_FALSE(queue.Push(kMany)) << "closed";
  Context ctx = Context::Background();
  for (int i = 0; i < kMany; ++i) ASSERT_EQ(*queue.Receive(ctx), i);
  EXPECT_EQ(queue.Receive(ctx).error(), EndOfStream());
}

// The notification pattern: many producers that must not wait, one consumer
// loop that ends when the queue is closed.
TEST(UnboundedQueueTest, ManyProducersOneConsumer) {
  constexpr int kProducers = 15, kEach = 1000;
  auto [ctx, cancel] = Context::Background().WithTimeout(kSecond * 60);
  UnboundedQueue<int> queue;
  std::vector<int> seen(kProducers * kEach, 0);
  Error consumer_err;
  std::thread consumer([&, &ctx = ctx] {
    for (;;) {
      Result<int> value = queue.Receive(ctx);
      if (!value.ok()) {
        if (value.error() != EndOfStream()) consumer_err = value.error();
        return;
      }
      ++seen[*value];
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      // Each producer sends its own range, so no value repeats: p = 2 sends 2000 to 2999.
      for (int i = 0; i < kEach; ++i) queue.Push(p * kEach + i);
    });
  }
  for (std::thread& t : producers) t.join();
  // Close has to follow the producers' join, because a push after it is refused and its value
  // would be missing from seen.
  queue.Close();
  consumer.join();
  cancel();
  EXPECT_FALSE(consumer_err) << consumer_err.Message();
  for (int i = 0; i < kProducers * kEach; ++i) ASSERT_EQ(seen[i], 1) << i;
}

}  // namespace
}  // namespace base
