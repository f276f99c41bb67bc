/*
 * Drives BlockCacheStandard through tables of small named scenarios and one multi-threaded run,
 * checking what stays cached, what is evicted and what cleanTotalBytes reports. Every scenario
 * builds its own cache, so no state passes from one to the next. Within a scenario the order of
 * calls matters: a Get changes the eviction order and turns a written block into a read one, so
 * the checks themselves alter the cache. The constructor's second argument is the byte budget; the
 * third, where given, caps the share held by blocks added through PutWritten.
 */
#include "libtarn/blocks/block_cache_standard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/testing/block_fixtures.h"
#include "libtarn/errors/errors.h"

namespace libtarn {
namespace {

using testing::DirectFile;
using testing::SizedDir;
using testing::TestPtr;
using testing::TestTlf;

constexpr auto kTransient = BlockCacheLifetime::Transient;
constexpr auto kPermanent = BlockCacheLifetime::Permanent;

// One table of the cases the cache's accounting must get right.
TEST(BlockCacheStandardTest, CasesOfTheByteBudget) {
  struct Case {
    const char* name;
    void (*run)();
  };
  const Case cases[] = {
      {"capacity 0: transient stores nothing, permanent is kept but not counted",
       [] {
         BlockCacheStandard c(0, 100);
         tlf::ID tlf = TestTlf();
         BlockPointer t = TestPtr(), p = TestPtr();
         auto file = DirectFile(10);
         ASSERT_TRUE(c.Put(t, tlf, file, kTransient).ok());
         EXPECT_TRUE(isType<NoSuchBlockError>(c.Get(t).error()));
         EXPECT_TRUE(c.CheckForKnownPtr(tlf, *file)->IsZero());
         ASSERT_TRUE(c.Put(p, tlf, DirectFile(10), kPermanent).ok());
         EXPECT_TRUE(c.Get(p).ok());
         EXPECT_EQ(c.cleanTotalBytes(), 0u);
       }},
      {"an oversized transient put evicts everything and fails",
       [] {
         BlockCacheStandard c(10, 100);
         tlf::ID tlf = TestTlf();
         BlockPointer a = TestPtr(), b = TestPtr(), big = TestPtr();
         ASSERT_TRUE(c.Put(a, tlf, DirectFile(40), kTransient).ok());
         ASSERT_TRUE(c.Put(b, tlf, DirectFile(40), kTransient).ok());
         // The two blocks hold 80 of 100 bytes. Evicting both still leaves 101 over 100, so the
         // put fails after the eviction and neither block comes back.
         base::Error err = c.Put(big, tlf, DirectFile(101), kTransient);
         ASSERT_TRUE(isType<cachePutCacheFullError>(err)) << err.Message();
         EXPECT_EQ(err.Message(), "failed to put block due to full cache. Block: " + big.ID.String());
         EXPECT_FALSE(c.Get(a).ok());
         EXPECT_FALSE(c.Get(b).ok());
         EXPECT_EQ(c.cleanTotalBytes(), 0u);
       }},
      {"an oversized permanent put evicts everything and succeeds above capacity",
       [] {
         BlockCacheStandard c(10, 100);
         tlf::ID tlf = TestTlf();
         BlockPointer a = TestPtr(), big = TestPtr();
         ASSERT_TRUE(c.Put(a, tlf, DirectFile(40), kTransient).ok());
         // 150 bytes cannot fit in 100 either, but a permanent put is not refused: a's 40 bytes
         // are evicted and the total settles at 150.
         ASSERT_TRUE(c.Put(big, tlf, DirectFile(150), kPermanent).ok());
         EXPECT_FALSE(c.Get(a).ok());
         EXPECT_EQ(c.cleanTotalBytes(), 150u);
         // Permanent blocks alone fill the budget: every transient put fails.
         EXPECT_TRUE(isType<cachePutCacheFullError>(c.Put(a, tlf, DirectFile(1), kTransient)));
         ASSERT_TRUE(c.DeletePermanent(big.ID).ok());
         EXPECT_EQ(c.cleanTotalBytes(), 0u);
       }},
      {"a double transient put counts once and ORs the prefetch flag",
       [] {
         BlockCacheStandard c(10, 100);
         tlf::ID tlf = TestTlf();
         BlockPointer a = TestPtr();
         auto dir = SizedDir(30);
         ASSERT_TRUE(c.PutWithPrefetch(a, tlf, dir, kTransient, true).ok());
         // The second put must neither add another 30 bytes, which would make 60, nor clear the
         // flag: true OR false stays true.
         ASSERT_TRUE(c.PutWithPrefetch(a, tlf, dir, kTransient, false).ok());
         EXPECT_EQ(c.cleanTotalBytes(), 30u);
         EXPECT_TRUE(c.GetWithPrefetch(a)->hasPrefetched);
       }},
      {"transient is found before permanent; permanent reports has-prefetched",
       [] {
         BlockCacheStandard c(10, 1000);
         tlf::ID tlf = TestTlf();
         BlockPointer a = TestPtr(), p = TestPtr();
         ASSERT_TRUE(c.Put(a, tlf, SizedDir(5), kPermanent).ok());
         ASSERT_TRUE(c.PutWithPrefetch(a, tlf, SizedDir(5), kTransient, false).ok());
         CachedBlock got = *c.GetWithPrefetch(a);
         EXPECT_EQ(got.lifetime, kTransient);
         EXPECT_FALSE(got.hasPrefetched);
         ASSERT_TRUE(c.PutWithPrefetch(p, tlf, SizedDir(5), kPermanent, false).ok());
         got = *c.GetWithPrefetch(p);
         EXPECT_EQ(got.lifetime, kPermanent);
         EXPECT_TRUE(got.hasPrefetched);
       }},
      {"DeleteTransient drops the known pointer, which had a zero nonce",
       [] {
         BlockCacheStandard c(10, 1000);
         tlf::ID tlf = TestTlf();
         BlockPointer a = TestPtr(false);
         auto file = DirectFile(8, 7);
         (void)file->GetHash();  // as readied by this client
         ASSERT_TRUE(c.Put(a, tlf, file, kTransient).ok());
         // The lookup uses a second block built from the same arguments, so a match comes from
         // equal content and not from the object that was put.
         BlockPointer known = *c.CheckForKnownPtr(tlf, *DirectFile(8, 7));
         EXPECT_EQ(known.ID, a.ID);
         EXPECT_EQ(known.Context.RefNonce, tarnblock::ZeroRefNonce);
         // Known pointers are kept per folder: the same content under another folder ID finds
         // nothing.
         EXPECT_TRUE(c.CheckForKnownPtr(TestTlf(), *file)->IsZero());
         ASSERT_TRUE(c.DeleteTransient(a, tlf).ok());
         EXPECT_TRUE(c.CheckForKnownPtr(tlf, *file)->IsZero());
         EXPECT_EQ(c.cleanTotalBytes(), 0u);
       }},
      {"a fetched block, whose hash nobody took, is neither hashed nor known",
       [] {
         BlockCacheStandard c(10, 1000);
         tlf::ID tlf = TestTlf();
         auto fetched = DirectFile(8, 7);
         // No GetHash call comes before this put, unlike the case above. The put must not compute
         // the hash itself, so there is nothing to file a known pointer under.
         ASSERT_TRUE(c.Put(TestPtr(false), tlf, fetched, kTransient).ok());
         EXPECT_FALSE(fetched->HasCachedHash());
         EXPECT_TRUE(c.CheckForKnownPtr(tlf, *DirectFile(8, 7))->IsZero());
       }},
      {"a bare CommonBlock is refused even at lifetime 0; bad lifetimes too",
       [] {
         BlockCacheStandard c(10, 1000);
         auto common = std::make_shared<CommonBlock>();
         // DoNotCache asks for nothing to be stored, so the error shows that the block's type is
         // checked even when the lifetime would make the put a no-op.
         EXPECT_EQ(c.Put(TestPtr(), TestTlf(), common, BlockCacheLifetime::DoNotCache).Message(),
                   "attempted to Put a common block");
         EXPECT_EQ(c.Put(TestPtr(), TestTlf(), SizedDir(1), static_cast<BlockCacheLifetime>(7)).Message(),
                   "Unknown lifetime 7");
       }},
      {"indirect blocks have no known pointers",
       [] {
         BlockCacheStandard c(10, 1000);
         auto ind = testing::IndirectFile({});
         EXPECT_TRUE(isType<NotDirectFileBlockError>(c.CheckForKnownPtr(TestTlf(), *ind).error()));
         EXPECT_TRUE(isType<NotDirectFileBlockError>(c.DeleteKnownPtr(TestTlf(), *ind)));
       }},
      {"the total never goes below 0 when a block's size changed while cached",
       [] {
         BlockCacheStandard c(10, 1000);
         BlockPointer a = TestPtr();
         auto dir = std::make_shared<DirBlock>();
         dir->SetEncodedSize(10);
         ASSERT_TRUE(c.Put(a, TestTlf(), dir, kTransient).ok());
         // The cache shares this same block object, so the size grows from 10 to 500 without a new
         // put. Taking 500 from an unsigned count of 10 would wrap to a huge number; the total
         // must end at 0.
         dir->SetEncodedSize(500);
         ASSERT_TRUE(c.DeleteTransient(a, TestTlf()).ok());
         EXPECT_EQ(c.cleanTotalBytes(), 0u);
       }},
      {"least recently used is evicted first",
       [] {
         BlockCacheStandard c(10, 100);
         tlf::ID tlf = TestTlf();
         BlockPointer a = TestPtr(), b = TestPtr(), n = TestPtr();
         ASSERT_TRUE(c.Put(a, tlf, SizedDir(50), kTransient).ok());
         ASSERT_TRUE(c.Put(b, tlf, SizedDir(50), kTransient).ok());
         // a is the older put, and this Get makes it the more recently used one. The put of n
         // needs 50 bytes, so b goes, and a and n fill the 100.
         ASSERT_TRUE(c.Get(a).ok());
         ASSERT_TRUE(c.Put(n, tlf, SizedDir(50), kTransient).ok());
         EXPECT_TRUE(c.Get(a).ok());
         EXPECT_FALSE(c.Get(b).ok());
         EXPECT_EQ(c.cleanTotalBytes(), 100u);
       }},
  };
  for (const Case& k : cases) {
    // Names the running case in a failure message. A failed ASSERT returns only from that case's
    // lambda, so the loop goes on to the next one.
    SCOPED_TRACE(k.name);
    k.run();
  }
}

// Blocks this client wrote are kept within their share of the budget and go
// before any block read; a read of one makes it a read block.
TEST(BlockCacheStandardTest, WrittenBlocksGoBeforeReadOnes) {
  struct Case {
    const char* name;
    void (*run)();
  };
  const Case cases[] = {
      {"a full cache evicts the oldest written block, not a read one",
       [] {
         BlockCacheStandard c(10, 400, 400);
         tlf::ID tlf = TestTlf();
         BlockPointer r1 = TestPtr(), r2 = TestPtr(), w1 = TestPtr(), w2 = TestPtr(), r3 = TestPtr();
         ASSERT_TRUE(c.Put(r1, tlf, DirectFile(100), kTransient).ok());
         ASSERT_TRUE(c.Put(r2, tlf, DirectFile(100), kTransient).ok());
         ASSERT_TRUE(c.PutWritten(w1, tlf, DirectFile(100)).ok());
         ASSERT_TRUE(c.PutWritten(w2, tlf, DirectFile(100)).ok());
         // The cache is full at 400 bytes and needs 100 more. r1 is the oldest block overall, but
         // written blocks go first, so w1 makes room.
         ASSERT_TRUE(c.Put(r3, tlf, DirectFile(100), kTransient).ok());
         EXPECT_FALSE(c.Get(w1).ok());
         for (const BlockPointer& kept : {r1, r2, r3, w2}) EXPECT_TRUE(c.Get(kept).ok());
         EXPECT_EQ(c.cleanTotalBytes(), 400u);
       }},
      {"written blocks within their share take the room of the oldest read ones",
       [] {
         BlockCacheStandard c(10, 400, 200);
         tlf::ID tlf = TestTlf();
         BlockPointer r1 = TestPtr(), r2 = TestPtr(), r3 = TestPtr(), r4 = TestPtr(), w1 = TestPtr(), w2 = TestPtr(),
                      w3 = TestPtr();
         for (const BlockPointer& r : {r1, r2, r3, r4}) ASSERT_TRUE(c.Put(r, tlf, DirectFile(100), kTransient).ok());
         // w1 and w2 bring the written bytes up to the 200 share and push out r1 and r2. w3 would
         // make 300, so w1 goes instead of another read block, leaving r3, r4, w2 and w3.
         for (const BlockPointer& w : {w1, w2, w3}) ASSERT_TRUE(c.PutWritten(w, tlf, DirectFile(100)).ok());
         for (const BlockPointer& gone : {r1, r2, w1}) EXPECT_FALSE(c.Get(gone).ok());
         for (const BlockPointer& kept : {r3, r4, w2, w3}) EXPECT_TRUE(c.Get(kept).ok());
         EXPECT_EQ(c.cleanTotalBytes(), 400u);
       }},
      {"written blocks stay within their share; read ones fill the rest",
       [] {
         BlockCacheStandard c(10, 1000, 200);
         tlf::ID tlf = TestTlf();
         BlockPointer w1 = TestPtr(), w2 = TestPtr(), w3 = TestPtr(), r1 = TestPtr();
         // The third put evicts w1 although 300 bytes are far below 1000: the 200 share alone
         // limits written blocks.
         for (const BlockPointer& w : {w1, w2, w3}) ASSERT_TRUE(c.PutWritten(w, tlf, DirectFile(100)).ok());
         ASSERT_TRUE(c.Put(r1, tlf, DirectFile(500), kTransient).ok());
         EXPECT_EQ(c.cleanTotalBytes(), 700u);
         EXPECT_FALSE(c.Get(w1).ok());
         for (const BlockPointer& kept : {w2, w3, r1}) EXPECT_TRUE(c.Get(kept).ok());
       }},
      {"a written block read is kept as a read one",
       [] {
         BlockCacheStandard c(10, 1000, 200);
         tlf::ID tlf = TestTlf();
         BlockPointer w1 = TestPtr(), w2 = TestPtr(), w3 = TestPtr(), w4 = TestPtr();
         ASSERT_TRUE(c.PutWritten(w1, tlf, DirectFile(100)).ok());
         ASSERT_TRUE(c.PutWritten(w2, tlf, DirectFile(100)).ok());
         // Reading w1 moves its 100 bytes out of the written share. w3 then refills the share to
         // 200, and w4 evicts w2, the oldest block still counted as written, leaving w1, w3 and w4
         // at 300.
         ASSERT_TRUE(c.Get(w1).ok());
         ASSERT_TRUE(c.PutWritten(w3, tlf, DirectFile(100)).ok());
         ASSERT_TRUE(c.PutWritten(w4, tlf, DirectFile(100)).ok());
         EXPECT_FALSE(c.Get(w2).ok());
         EXPECT_EQ(c.cleanTotalBytes(), 300u);
         EXPECT_TRUE(c.Get(w1).ok());
       }},
      {"a written block bigger than the share is known but not kept",
       [] {
         BlockCacheStandard c(10, 1000, 50);
         tlf::ID tlf = TestTlf();
         BlockPointer w = TestPtr();
         auto file = DirectFile(100);
         (void)file->GetHash();
         // 100 bytes exceed the share of 50, so the put fails with 1000 bytes free, yet the known
         // pointer is recorded all the same. That relies on the hash taken just above.
         base::Error err = c.PutWritten(w, tlf, file);
         EXPECT_TRUE(isType<cachePutCacheFullError>(err)) << err.Message();
         EXPECT_FALSE(c.Get(w).ok());
         EXPECT_EQ(c.CheckForKnownPtr(tlf, *file)->ID, w.ID);
         EXPECT_EQ(c.cleanTotalBytes(), 0u);
       }},
      {"deleting a written block frees its share",
       [] {
         BlockCacheStandard c(10, 1000, 100);
         tlf::ID tlf = TestTlf();
         BlockPointer w1 = TestPtr(), w2 = TestPtr();
         ASSERT_TRUE(c.PutWritten(w1, tlf, DirectFile(100)).ok());
         // An error converts to true, so this asserts success. Were w1's 100 bytes still charged
         // to the share, w2 would find no room and nothing left to evict.
         ASSERT_FALSE(c.DeleteTransient(w1, tlf));
         EXPECT_FALSE(c.Get(w1).ok());
         EXPECT_EQ(c.cleanTotalBytes(), 0u);
         ASSERT_TRUE(c.PutWritten(w2, tlf, DirectFile(100)).ok());
         EXPECT_TRUE(c.Get(w2).ok());
       }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    tc.run();
  }
}

TEST(BlockCacheStandardTest, ConcurrentTransientPutsStayWithinCapacity) {
  constexpr uint64_t kCapacity = 4096;
  // Written puts among the others: a block moves between the two LRUs.
  for (const bool written : {false, true}) {
    SCOPED_TRACE(written ? "transient and written puts" : "transient puts");
    BlockCacheStandard c(64, kCapacity, kCapacity / 2);
    tlf::ID tlf = TestTlf();
    std::vector<BlockPointer> ptrs;
    std::vector<int> sizes;  // one size per ID: blocks are content-addressed
    // Sizes run from 1 to 200, 20100 bytes together, about five times the capacity, so the threads
    // keep forcing evictions.
    for (int i = 0; i < 200; ++i) {
      ptrs.push_back(TestPtr());
      sizes.push_back(1 + i % 300);
    }
    std::atomic<bool> over{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 rng(t);
        for (int i = 0; i < 2000; ++i) {
          const size_t k = rng() % ptrs.size();
          const BlockPointer& p = ptrs[k];
          switch (rng() % 4) {
            case 0: (void)c.DeleteTransient(p, tlf); break;
            case 1: (void)c.Get(p); break;
            case 2:
              // Without written puts this case falls through, so about half the steps are
              // transient puts; with them, about a quarter are written and a quarter transient.
              if (written) {
                (void)c.PutWritten(p, tlf, SizedDir(sizes[k]));
                break;
              }
              [[fallthrough]];
            default: (void)c.Put(p, tlf, SizedDir(sizes[k]), kTransient);
          }
          // Checked after every step while other threads may be in the middle of theirs, so the
          // budget must hold at each moment, not just once all puts have returned.
          if (c.cleanTotalBytes() > kCapacity) over = true;
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(over.load());
    // At most 90 of the blocks fit at once, since sizes 1 to 90 already add up to 4095, so this
    // also deletes absent blocks, which must succeed. Any drift in the byte count shows up as a
    // nonzero total.
    for (const BlockPointer& p : ptrs) ASSERT_TRUE(c.DeleteTransient(p, tlf).ok());
    EXPECT_EQ(c.cleanTotalBytes(), 0u);
  }
}

}  // namespace
}  // namespace libtarn
