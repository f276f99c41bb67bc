#include "libtarn/journal/tlf/block_put_batcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/event.h"
#include "libtarn/bserver/testing/test_blocks.h"
#include "libtarn/storage/testing/fixtures.h"

namespace libtarn {
namespace {

using testing::MakeTestBlock;
using testing::TestBlock;

// Puts that queue while a write is under way go in the next write, all of
// them together, and each caller gets the answer its own put got: a block
// of odd size is refused, one of even size stored.
TEST(BlockPutBatcherTest, PutsQueuedDuringAWriteGoInTheNextOneTogether) {
  blockPutBatcher batcher;
  const tarncrypto::BlockCryptKeyServerHalf half = testing::Half(1);
  std::vector<TestBlock> blocks;
  for (uint8_t i = 0; i < 6; ++i) blocks.push_back(MakeTestBlock(i, 20 + i));

  std::mutex mu;
  std::vector<std::set<tarnblock::ID>> writes;
  base::Event writing;
  base::Event release;
  const blockPutBatcher::writeFn write = [&](std::span<const blockPut> puts) {
    {
      std::lock_guard lock(mu);
      writes.emplace_back();
      for (const blockPut& p : puts) writes.back().insert(p.id);
    }
    if (writing.Set()) {
      EXPECT_TRUE(release.WaitFor(base::kSecond * 60));
    }
    std::vector<base::Result<bool>> out;
    for (const blockPut& p : puts) {
      if (p.buf->size() % 2 == 1) {
        out.emplace_back(base::NewError("odd"));
      } else {
        out.emplace_back(p.buf->size() > 20);
      }
    }
    return out;
  };
  std::vector<std::unique_ptr<base::Result<bool>>> answers(blocks.size());
  const auto putOne = [&](size_t i) {
    answers[i] = std::make_unique<base::Result<bool>>(
        batcher.put(blockPut{blocks[i].id, testing::Ref(1, 0), &blocks[i].buf, &half}, write));
  };
  std::vector<std::thread> threads;
  threads.emplace_back(putOne, 0);
  ASSERT_TRUE(writing.WaitFor(base::kSecond * 60));
  for (size_t i = 1; i < blocks.size(); ++i) threads.emplace_back(putOne, i);
  const bool queued = batcher.waitUntilQueuedForTest(blocks.size() - 1, base::kSecond * 60);
  release.Set();
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(queued);

  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], std::set<tarnblock::ID>{blocks[0].id});
  std::set<tarnblock::ID> rest;
  for (size_t i = 1; i < blocks.size(); ++i) rest.insert(blocks[i].id);
  EXPECT_EQ(writes[1], rest);
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(answers[i], nullptr);
    if (blocks[i].buf.size() % 2 == 1) {
      ASSERT_FALSE(answers[i]->ok());
      EXPECT_EQ(answers[i]->error().Message(), "odd");
    } else {
      ASSERT_TRUE(answers[i]->ok());
      EXPECT_EQ(**answers[i], blocks[i].buf.size() > 20);
    }
  }
}

// A put that finds no write under way waits for a put announced before it:
// when that one arrives, the two go in one write; when it withdraws, the
// waiting put goes alone. Either way each gets its own answer.
TEST(BlockPutBatcherTest, APutWaitsForThoseOnTheirWay) {
  struct Case {
    const char* name;
    bool arrives;
  };
  for (const Case& c : {Case{"arrives", true}, Case{"withdraws", false}}) {
    SCOPED_TRACE(c.name);
    blockPutBatcher batcher;
    const tarncrypto::BlockCryptKeyServerHalf half = testing::Half(1);
    const TestBlock first = MakeTestBlock(1, 20);
    const TestBlock second = MakeTestBlock(2, 22);
    std::mutex mu;
    std::vector<std::set<tarnblock::ID>> writes;
    const blockPutBatcher::writeFn write = [&](std::span<const blockPut> puts) {
      std::lock_guard lock(mu);
      writes.emplace_back();
      std::vector<base::Result<bool>> out;
      for (const blockPut& p : puts) {
        writes.back().insert(p.id);
        out.emplace_back(p.id == second.id);
      }
      return out;
    };

    std::optional<blockPutBatcher::onItsWay> onItsWay = batcher.announce();
    std::optional<base::Result<bool>> firstAnswer;
    std::thread waiting(
        [&] { firstAnswer = batcher.put(blockPut{first.id, testing::Ref(1, 0), &first.buf, &half}, write); });
    // Queued, and not taken by a write of its own.
    const bool queued = batcher.waitUntilQueuedForTest(1, base::kSecond * 60);
    std::optional<base::Result<bool>> secondAnswer;
    if (c.arrives) {
      secondAnswer = batcher.put(blockPut{second.id, testing::Ref(1, 0), &second.buf, &half}, write, &*onItsWay);
    }
    onItsWay.reset();
    waiting.join();
    ASSERT_TRUE(queued);

    std::set<tarnblock::ID> want = {first.id};
    if (c.arrives) want.insert(second.id);
    EXPECT_EQ(writes, std::vector<std::set<tarnblock::ID>>{want});
    ASSERT_TRUE(firstAnswer && firstAnswer->ok());
    EXPECT_FALSE(**firstAnswer);
    if (c.arrives) {
      ASSERT_TRUE(secondAnswer && secondAnswer->ok());
      EXPECT_TRUE(**secondAnswer);
    }
  }
}

// Many puts on their way at once, some arriving and some withdrawing in
// any order: every arrived put is written exactly once and answered, and no
// waiter is left behind when the last one on its way withdraws.
TEST(BlockPutBatcherTest, EveryArrivedPutIsWrittenOnceWhateverTheOrder) {
  for (const size_t withdrawEvery : {size_t{0}, size_t{2}, size_t{3}}) {
    SCOPED_TRACE(withdrawEvery);
    blockPutBatcher batcher;
    const tarncrypto::BlockCryptKeyServerHalf half = testing::Half(1);
    constexpr size_t kPuts = 24;
    std::vector<TestBlock> blocks;
    for (uint8_t i = 0; i < kPuts; ++i) blocks.push_back(MakeTestBlock(i, 20));
    std::mutex mu;
    std::multiset<tarnblock::ID> written;
    const blockPutBatcher::writeFn write = [&](std::span<const blockPut> puts) {
      std::lock_guard lock(mu);
      std::vector<base::Result<bool>> out;
      for (const blockPut& p : puts) {
        written.insert(p.id);
        out.emplace_back(true);
      }
      return out;
    };
    std::vector<std::optional<blockPutBatcher::onItsWay>> tokens;
    for (size_t i = 0; i < kPuts; ++i) tokens.emplace_back(batcher.announce());
    const auto withdraws = [&](size_t i) { return withdrawEvery != 0 && i % withdrawEvery == 0; };
    std::vector<int> answered(kPuts, 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kPuts; ++i) {
      threads.emplace_back([&, i] {
        if (withdraws(i)) {
          tokens[i].reset();
          return;
        }
        base::Result<bool> r = batcher.put(blockPut{blocks[i].id, testing::Ref(1, 0), &blocks[i].buf, &half}, write,
                                           &*tokens[i]);
        answered[i] = r.ok() && *r ? 1 : -1;
      });
    }
    for (std::thread& t : threads) t.join();
    std::multiset<tarnblock::ID> want;
    for (size_t i = 0; i < kPuts; ++i) {
      if (!withdraws(i)) want.insert(blocks[i].id);
      EXPECT_EQ(answered[i], withdraws(i) ? 0 : 1) << i;
    }
    EXPECT_EQ(written, want);
  }
}

}  // namespace
}  // namespace libtarn
