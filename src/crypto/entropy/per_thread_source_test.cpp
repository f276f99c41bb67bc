/*
 * Checks that PerThread fills buffers of awkward lengths completely and that threads do not share
 * a random stream, drawing through ReadFull.
 */
#include "crypto/entropy/per_thread_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <thread>
#include <vector>

namespace entropy {
namespace {

std::vector<uint8_t> Draw(size_t n) {
  std::vector<uint8_t> out(n, 0);
  EXPECT_TRUE(ReadFull(PerThread(), out).ok());
  return out;
}

TEST(PerThreadSourceTest, FillsEveryByteOfAnyLength) {
  for (size_t n : {1, 7, 8, 9, 15, 16, 22, 33, 1000}) {
    // Bytes a read skipped would keep their fill: 64 draws would see it.
    std::vector<int> zero(n, 0);
    for (int round = 0; round < 64; ++round) {
      const std::vector<uint8_t> bytes = Draw(n);
      ASSERT_EQ(bytes.size(), n);
      for (size_t i = 0; i < n; ++i) zero[i] += bytes[i] == 0;
    }
    // A random byte is zero once in 256 draws, about 0.25 times in 64, so 8 leaves wide room for
    // chance; a skipped byte would count 64.
    for (size_t i = 0; i < n; ++i) EXPECT_LT(zero[i], 8) << "byte " << i << " of " << n;
  }
}

TEST(PerThreadSourceTest, ThreadsAndReadsNeverRepeat) {
  constexpr int kThreads = 8;
  constexpr int kDraws = 1000;
  // Sized before the threads start, so each one appends to its own element without a lock.
  std::vector<std::vector<std::vector<uint8_t>>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kDraws; ++i) drawn[t].push_back(Draw(16));
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::vector<uint8_t>> seen;
  for (const auto& ids : drawn) seen.insert(ids.begin(), ids.end());
  EXPECT_EQ(seen.size(), size_t{kThreads} * kDraws);
}

}  // namespace
}  // namespace entropy
