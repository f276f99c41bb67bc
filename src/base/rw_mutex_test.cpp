#include "base/rw_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/event.h"

namespace base {
namespace {

// Spins until `done`; a state change with no event to wait on. False after a
// generous time, which only a fault takes.
template <typename Pred>
bool Eventually(Pred done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(RWMutexTest, ReadersShareWritersExclude) {
  RWMutex mu;
  mu.RLock();
  EXPECT_TRUE(mu.TryRLock()) << "readers share";
  EXPECT_FALSE(mu.TryLock());
  mu.RUnlock();
  mu.RUnlock();
  {
    WriteGuard writing(mu);
    EXPECT_FALSE(mu.TryRLock());
    EXPECT_FALSE(mu.TryLock());
  }
  {
    ReadGuard reading(mu);
    EXPECT_FALSE(mu.TryLock());
  }
  EXPECT_TRUE(mu.TryLock());
  mu.Unlock();
}

TEST(RWMutexTest, ReaderArrivingAfterAWaitingWriterWaitsForIt) {
  RWMutex mu;
  std::vector<std::string> order;  // written under the lock
  mu.RLock();
  std::thread writer([&] {
    WriteGuard writing(mu);
    order.push_back("writer");
  });
  ASSERT_TRUE(Eventually([&] { return mu.WaitingWriters() == 1; }));
  EXPECT_FALSE(mu.TryRLock()) << "a waiting writer holds new readers back";

  Event reader_started;
  std::thread reader([&] {
    reader_started.Set();
    ReadGuard reading(mu);
    order.push_back("reader");
  });
  ASSERT_TRUE(reader_started.WaitFor(kSecond * 60));
  mu.RUnlock();
  writer.join();
  reader.join();
  EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader"}));
}

// What goes on under the lock in the stress tests: writers keep two
// counters equal; readers must never see them apart, and nobody else may be
// inside while a writer is.
struct Guarded {
  void Write() {
    if (++writers_inside != 1 || readers_inside != 0) ++faults;
    ++a;
    ++b;
    ++written;
    --writers_inside;
  }
  void Read() {
    ++readers_inside;
    if (a != b || writers_inside != 0) ++faults;
    --readers_inside;
  }

  int a = 0, b = 0;
  std::atomic<int> readers_inside = 0, writers_inside = 0, faults = 0, written = 0;
};

TEST(RWMutexTest, ExclusionUnderStress) {
  constexpr int kReaders = 12, kWriters = 4, kRounds = 2000;
  RWMutex mu;
  Guarded g;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        WriteGuard writing(mu);
        g.Write();
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ReadGuard reading(mu);
        g.Read();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(g.faults, 0);
  EXPECT_EQ(g.a, kWriters * kRounds);
}

// The same with the non-blocking calls in the mix, whose atomic steps race
// the readers' own.
TEST(RWMutexTest, TryCallsKeepExclusionUnderStress) {
  constexpr int kThreads = 12, kRounds = 4000;
  RWMutex mu;
  Guarded g;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        switch ((i + t) % 4) {
          case 0:
            if (mu.TryLock()) {
              g.Write();
              mu.Unlock();
            }
            break;
          case 1:
            if (mu.TryRLock()) {
              g.Read();
              mu.RUnlock();
            }
            break;
          case 2: {
            WriteGuard writing(mu);
            g.Write();
            break;
          }
          default: {
            ReadGuard reading(mu);
            g.Read();
          }
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(g.faults, 0);
  EXPECT_EQ(g.a, g.written.load());
  EXPECT_TRUE(mu.TryLock()) << "every holder left";
  mu.Unlock();
}

}  // namespace
}  // namespace base
