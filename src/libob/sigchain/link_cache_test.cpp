/*
 * Exercises the link cache with a size of two and a one-minute clean interval, driven by a fake
 * clock so that trims happen when a test advances time. The helpers build links whose ID repeats
 * one letter, and Contents reads the survivors back as a string. The tests cover eviction order,
 * repeated cleaning, isolation of copies, concurrent use and calls after shutdown.
 */
#include "libob/sigchain/link_cache.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/clock.h"

namespace libob {
namespace {

LinkID ID(char c) { return LinkID(base::Bytes(32, static_cast<uint8_t>(c))); }

ChainLink Link(char c, oxbeam1::Seqno seqno = 1) {
  ChainLink link;
  link.id = ID(c);
  // Each link gets its own unpacked part, so a test that edits one seqno cannot affect another
  // link by sharing.
  link.unpacked = std::make_shared<ChainLinkUnpacked>();
  link.unpacked->seqno = seqno;
  return link;
}

class LinkCacheTest : public ::testing::Test {
 protected:
  // Lists hits in the order A to D, not in order of use. Each hit also makes that link the most
  // recently used.
  std::string Contents() {
    std::string out;
    for (char c : std::string("ABCD")) out += cache_->Get(ID(c)) ? std::string(1, c) : "";
    return out;
  }
  void Tick() { clock_.Advance(base::Duration(std::chrono::minutes(1))); }

  // Declared before the cache because the cache keeps a reference to the clock; members are
  // destroyed in reverse order, so the clock outlives the fixture's cache.
  base::FakeClock clock_;
  std::shared_ptr<LinkCacheStandard> cache_ = NewLinkCache(clock_, 2, base::Duration(std::chrono::minutes(1)));
};

TEST_F(LinkCacheTest, KeepsTheMostRecentlyUsedAtEachClean) {
  struct Case {
    std::string name;
    std::function<void(LinkCache&)> steps;
    int len_before_clean;
    std::string after;  // which of A to D remain
  };
  auto put = [](LinkCache& c, const std::string& ids) {
    for (char id : ids) c.Put(ID(id), Link(id));
  };
  // In the refresh cases A starts oldest and is touched last, giving the order B, C, A; trimming
  // three to two drops B and leaves "AC". The remove case is already down to two before the clean,
  // and removing the absent D changes nothing.
  const std::vector<Case> cases = {
      {"the oldest goes", [&](LinkCache& c) { put(c, "ABC"); }, 3, "BC"},
      {"a get refreshes", [&](LinkCache& c) { put(c, "ABC"), (void)c.Get(ID('A')); }, 3, "AC"},
      {"a mutate refreshes", [&](LinkCache& c) { put(c, "ABC"), c.Mutate(ID('A'), [](ChainLink&) {}); }, 3, "AC"},
      {"a second put refreshes and replaces", [&](LinkCache& c) { put(c, "ABCA"); }, 3, "AC"},
      {"remove", [&](LinkCache& c) { put(c, "ABC"), c.Remove(ID('B')), c.Remove(ID('D')); }, 2, "AC"},
      {"mutating an absent ID creates nothing", [&](LinkCache& c) { c.Mutate(ID('D'), [](ChainLink&) {}); }, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh cache per case keeps links from leaking between cases. Replacing the pointer
    // destroys the previous cache, which shuts down its timer on the shared clock.
    cache_ = NewLinkCache(clock_, 2, base::Duration(std::chrono::minutes(1)));
    c.steps(*cache_);
    // Checked before the tick to show that Put alone does not trim.
    EXPECT_EQ(cache_->Len(), c.len_before_clean);
    Tick();
    // Contents() itself refreshes, so read it once.
    EXPECT_EQ(Contents(), c.after);
  }
  EXPECT_EQ(cache_->Get(ID('Z')), nullptr);
}

TEST_F(LinkCacheTest, CleansAtEveryInterval) {
  for (char c : std::string("ABC")) cache_->Put(ID(c), Link(c));
  // One second short of the interval, all three links remain; the next second completes it and
  // trims to two.
  clock_.Advance(base::Duration(std::chrono::seconds(59)));
  EXPECT_EQ(cache_->Len(), 3);
  clock_.Advance(base::Duration(std::chrono::seconds(1)));
  EXPECT_EQ(cache_->Len(), 2);
  // Raises the count from two to four, so the next tick passes only if the timer was armed again
  // after its first run.
  for (char c : std::string("AD")) cache_->Put(ID(c), Link(c));
  Tick();
  EXPECT_EQ(cache_->Len(), 2);
}

TEST_F(LinkCacheTest, CopiesInAndOut) {
  ChainLink original = Link('A', 5);
  cache_->Put(ID('A'), original);
  // Edits the caller's link after Put; the cached seqno must stay 5. The later edit to 7 checks
  // the same for a link returned by Get.
  original.unpacked->seqno = 6;
  std::shared_ptr<ChainLink> first = cache_->Get(ID('A'));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetSeqno(), 5);
  first->unpacked->seqno = 7;

  cache_->Mutate(ID('A'), [](ChainLink& l) { l.hashVerified = true; });
  // The link fetched earlier must not see the change, while a new Get must.
  EXPECT_FALSE(first->hashVerified);
  std::shared_ptr<ChainLink> second = cache_->Get(ID('A'));
  EXPECT_TRUE(second->hashVerified);
  EXPECT_EQ(second->GetSeqno(), 5);

  // A short ID is keyed by its zero-filled form.
  cache_->Put(LinkID(base::Bytes{1, 2}), Link('B'));
  base::Bytes padded(32, 0);
  padded[0] = 1;
  padded[1] = 2;
  EXPECT_NE(cache_->Get(LinkID(padded)), nullptr);
}

TEST_F(LinkCacheTest, ManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) {
        // Eight threads walk the same sixteen letters, a to p, from different starting points, so
        // they collide on keys.
        char c = static_cast<char>('a' + (t + i) % 16);
        cache_->Put(ID(c), Link(c, i));
        cache_->Mutate(ID(c), [](ChainLink& l) { l.payloadVerified = true; });
        // A miss is allowed, since another thread's Clean may evict the link between this thread's
        // Put and Get.
        if (std::shared_ptr<ChainLink> got = cache_->Get(ID(c))) {
          EXPECT_EQ(got->id, ID(c));
        }
        if (i % 50 == 0) cache_->Clean();
        (void)cache_->Len();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // Sixteen distinct keys bound the count. The bound of two cannot be expected, because links may
  // be put after the last Clean and the fake clock does not advance here.
  EXPECT_LE(cache_->Len(), 16);
}

TEST_F(LinkCacheTest, AfterShutdownCallsReturn) {
  cache_->Put(ID('A'), Link('A'));
  cache_->Shutdown();
  EXPECT_EQ(cache_->Get(ID('A')), nullptr);
  cache_->Put(ID('B'), Link('B'));
  // The callback must not run at all, so it fails the test if called.
  cache_->Mutate(ID('B'), [](ChainLink&) { ADD_FAILURE() << "mutated after shutdown"; });
  cache_->Remove(ID('B'));
  EXPECT_EQ(cache_->Len(), 0);
  // Advances past the interval and shuts down a second time; neither may fail on the emptied
  // cache.
  Tick();
  cache_->Shutdown();
}

}  // namespace
}  // namespace libob
