#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "libtarn/blocks/block_put_state.h"
#include "libtarn/blocks/file_data.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/blocks/testing/file_tree.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/data/testing/values.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

using testing::FileTree;

// Numbers each block it readies, but only once two readyings have been under
// way at the same time (a readying of one block after the other waits out the
// generous timeout and fails), and fails every block whose second byte is 9.
class ConcurrentBlockOps : public testing::NumberingBlockOps {
 public:
  base::Result<ReadiedBlock> Ready(const base::Context& ctx, const KeyMetadata& kmd, const Block& block) override {
    {
      std::unique_lock lock(mu_);
      ++started_;
      together_.notify_all();
      if (!together_.wait_for(lock, std::chrono::seconds(30), [this] { return started_ >= 2; })) {
        return base::NewError("readied one at a time");
      }
    }
    const auto& file = dynamic_cast<const FileBlock&>(block);
    if (file.Contents.size() > 1 && file.Contents[1] == 9) return base::NewError("ready failed");
    return NumberingBlockOps::Ready(ctx, kmd, block);
  }

 private:
  std::mutex mu_;
  std::condition_variable together_;
  int started_ = 0;
};

class FileDataReadyTest : public ::testing::Test {
 protected:
  // 8 leaves of 16 bytes under two-pointer blocks: three levels below the
  // top, every block put (clean).
  FileDataReadyTest() : t(16, 2) {
    WriteResult w;
    std::vector<uint8_t> data(128, 1);
    EXPECT_FALSE(t.Data()->write(ctx, data, 0, t.Top(), de, *t.df, w));
    de = w.newDe;
    t.Sync();
    // A synced indirect file's pointer says so.
    auto top = t.clean.extract(t.root());
    t.file.nodes.back().DirectType = BlockDirectType::Indirect;
    top.key() = t.root();
    t.clean.insert(std::move(top));
  }

  void Write(int64_t off) {
    std::vector<uint8_t> data(1, 9);
    WriteResult w;
    ASSERT_FALSE(t.Data()->write(ctx, data, off, t.Top(), de, *t.df, w));
    de = w.newDe;
  }

  base::Result<readiedBlockInfos> Ready(dirtyFile* df) {
    return t.Data()->ready(ctx, t.file.Tlf, bcache, t.dirtyView, bops, crypto, bps, t.Top(), df);
  }

  // The offsets and depths of the blocks of the tree, by pointer.
  std::map<std::string, std::pair<int64_t, int>> Where() {
    std::map<std::string, std::pair<int64_t, int>> out;
    std::function<void(const std::shared_ptr<FileBlock>&, int)> walk = [&](const std::shared_ptr<FileBlock>& b,
                                                                            int d) {
      for (const IndirectFilePtr& p : b->IPtrs) {
        out[p.ID.String()] = {p.Off, d + 1};
        walk(t.dirty.contains(p) ? t.dirty.at(p) : t.clean.at(p), d + 1);
      }
    };
    walk(t.Top(), 0);
    return out;
  }

  base::Context ctx = base::Context::Background();
  FileTree t;
  DirEntry de;
  testing::FakeBlockCache bcache;
  testing::NumberingBlockOps bops;
  CryptoCommon crypto{tarncodec::NewCodecMsgpack()};
  blockPutState bps;
};

TEST_F(FileDataReadyTest, DeepestLevelFirstInLeafOrderSharedParentsOnce) {
  Write(0);
  Write(16);  // the same parent as the leaf at 0
  Write(100);
  const auto where = Where();
  auto r = Ready(t.df.get());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // Three leaves, their two parents, and the two blocks above those.
  ASSERT_EQ(bps.blockStates.size(), 7u);
  std::vector<std::pair<int, int64_t>> order;
  for (const blockState& s : bps.blockStates) {
    ASSERT_TRUE(where.contains(s.oldPtr.ID.String())) << "replaces a block of the tree";
    const auto [off, depth] = where.at(s.oldPtr.ID.String());
    order.push_back({depth, off});
    EXPECT_EQ(s.syncedCb != nullptr, depth == 3) << "only leaves tell the dirty file";
  }
  const std::vector<std::pair<int, int64_t>> want = {{3, 0}, {3, 16}, {3, 96}, {2, 0}, {2, 96}, {1, 0}, {1, 64}};
  EXPECT_EQ(order, want);
  EXPECT_EQ(r->size(), 7u);
  EXPECT_EQ(bcache.calls.Count("Put"), 7u);
  // The parents now point at the readied blocks, with their sizes; the
  // top block's pointers are those of the last two readied.
  for (const auto& [info, old] : *r) {
    EXPECT_FALSE(where.contains(info.ID.String()));
    EXPECT_GT(info.EncodedSize, 0u);
  }
  auto top = t.Top();
  ASSERT_EQ(top->IPtrs.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(static_cast<const BlockPointer&>(top->IPtrs[i]), bps.blockStates[5 + i].blockPtr);
    EXPECT_EQ(top->IPtrs[i].EncodedSize, bps.blockStates[5 + i].readyBlockData.buf.size());
    EXPECT_EQ(r->at(top->IPtrs[i]), bps.blockStates[5 + i].oldPtr);
  }
}

TEST_F(FileDataReadyTest, ReadiesTheBlocksOfALevelAtOnce) {
  Write(0);
  Write(100);
  ConcurrentBlockOps together;
  auto r = t.Data()->ready(ctx, t.file.Tlf, bcache, t.dirtyView, together, crypto, bps, t.Top(), t.df.get());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(bps.blockStates.size(), 6u) << "two leaves, two parents and two blocks above those";
}

TEST_F(FileDataReadyTest, KeepsWhatPrecedesTheFirstFailureInOrder) {
  // The middle leaf of three fails: the first stays recorded, whichever of
  // them finished first, and nothing after it is.
  Write(0);
  Write(17);
  Write(96);
  const auto where = Where();
  ConcurrentBlockOps failing;
  auto r = t.Data()->ready(ctx, t.file.Tlf, bcache, t.dirtyView, failing, crypto, bps, t.Top(), t.df.get());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "ready failed");
  ASSERT_EQ(bps.blockStates.size(), 1u);
  ASSERT_TRUE(where.contains(bps.blockStates[0].oldPtr.ID.String()));
  EXPECT_EQ(where.at(bps.blockStates[0].oldPtr.ID.String()), (std::pair<int64_t, int>{0, 3}));
}

TEST_F(FileDataReadyTest, NothingToReady) {
  auto r = Ready(t.df.get());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty()) << "no dirty leaf";
  EXPECT_TRUE(bps.blockStates.empty());

  FileTree direct(16, 2);
  WriteResult w;
  std::vector<uint8_t> data(5, 1);
  ASSERT_FALSE(direct.Data()->write(ctx, data, 0, direct.Top(), DirEntry{}, *direct.df, w));
  auto d = direct.Data()->ready(ctx, direct.file.Tlf, bcache, direct.dirtyView, bops, crypto, bps, direct.Top(),
                                direct.df.get());
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(d->empty()) << "a direct top block is the caller's";
  EXPECT_TRUE(bps.blockStates.empty());
}

TEST_F(FileDataReadyTest, WithoutADirtyFileNoCallbacks) {
  Write(50);
  ASSERT_TRUE(Ready(nullptr).ok());
  ASSERT_EQ(bps.blockStates.size(), 3u);
  for (const blockState& s : bps.blockStates) EXPECT_EQ(s.syncedCb, nullptr);
}

TEST_F(FileDataReadyTest, BlockInfosListEveryBlockOnceParentsFirst) {
  auto infos = t.Data()->getIndirectFileBlockInfos(ctx);
  ASSERT_TRUE(infos.ok()) << infos.error().Message();
  const auto where = Where();
  ASSERT_EQ(infos->size(), where.size());
  EXPECT_EQ(infos->size(), 14u);
  std::map<std::string, size_t> pos;
  for (size_t i = 0; i < infos->size(); ++i) {
    EXPECT_TRUE(pos.emplace((*infos)[i].ID.String(), i).second) << "listed once";
    EXPECT_EQ((*infos)[i].EncodedSize, 100u);
  }
  // A parent comes before every block below it: the depth never drops
  // back to a block that starts after a deeper one listed already.
  for (size_t i = 1; i < infos->size(); ++i) {
    const auto& [off, depth] = where.at((*infos)[i].ID.String());
    const auto& [poff, pdepth] = where.at((*infos)[i - 1].ID.String());
    EXPECT_TRUE(depth >= pdepth || off > poff) << i;
  }

  FileTree direct(16, 2);
  direct.fetches = 0;
  auto none = direct.Data()->getIndirectFileBlockInfos(ctx);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(direct.fetches, 0) << "a direct root is not fetched";
}

TEST_F(FileDataReadyTest, FindIPtrsAndClearSize) {
  // The leaves, in offset order.
  std::vector<BlockPointer> leaves;
  std::function<void(const std::shared_ptr<FileBlock>&)> collect = [&](const std::shared_ptr<FileBlock>& b) {
    for (const IndirectFilePtr& p : b->IPtrs) {
      auto child = t.clean.at(p);
      if (child->IsInd) {
        collect(child);
      } else {
        leaves.push_back(p);
      }
    }
  };
  collect(t.Top());
  ASSERT_EQ(leaves.size(), 8u);
  const BlockPointer missing = testing::FullPointer(77);
  auto found = t.Data()->findIPtrsAndClearSize(ctx, t.Top(), {leaves[2], leaves[5], missing});
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(*found, (std::unordered_set<BlockPointer>{leaves[2], leaves[5]}));
  // The blocks above each found leaf are dirty, their pointers and the
  // leaf's own without a size; the leaves themselves stay clean.
  std::function<void(const std::shared_ptr<FileBlock>&)> check = [&](const std::shared_ptr<FileBlock>& b) {
    for (const IndirectFilePtr& p : b->IPtrs) {
      const bool found = p == leaves[2] || p == leaves[5];
      if (t.dirty.contains(p) || found) {
        EXPECT_EQ(p.EncodedSize, 0u);
      } else {
        EXPECT_EQ(p.EncodedSize, 100u);
      }
      if (t.dirty.contains(p)) check(t.dirty.at(p));
    }
  };
  ASSERT_TRUE(t.dirty.contains(t.root()));
  check(t.Top());
  EXPECT_EQ(t.dirty.size(), 1u + 2u + 2u) << "the top, two middle blocks and two leaf parents";

  FileTree direct(16, 2);
  auto none = direct.Data()->findIPtrsAndClearSize(ctx, direct.Top(), {leaves[0]});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// Leaves of `sizes` bytes (byte i of the file is i % 251), all dirty, under
// one indirect top.
void DirtyLeaves(FileTree& t, const std::vector<int>& sizes) {
  auto top = NewFileBlock();
  top->IsInd = true;
  int64_t off = 0;
  for (int n : sizes) {
    IndirectFilePtr p;
    p.ID = *t.NextID();
    p.DirectType = BlockDirectType::Direct;
    p.Off = off;
    p.EncodedSize = 0;
    auto leaf = NewFileBlock();
    for (int i = 0; i < n; ++i) leaf->Contents.push_back(static_cast<uint8_t>((off + i) % 251));
    t.dirty[p] = leaf;
    (void)t.df->setBlockDirty(p);
    top->IPtrs.push_back(p);
    off += n;
  }
  t.dirty[t.root()] = top;
  (void)t.df->setBlockDirty(t.root());
}

TEST(FileDataSplitTest, RecutsWhereTheSplitterAsks) {
  struct Case {
    std::string name;
    std::vector<int> sizes;
    int64_t cutFirstAt;  // CheckSplit's answer for the first leaf
    std::vector<int> wantSizes;
    size_t wantUnrefs;
  };
  const std::vector<Case> cases = {
      {"stays", {16, 16}, 0, {16, 16}, 0},
      {"too long: the tail moves right", {16, 16}, 10, {10, 22}, 1},
      {"too short: bytes come from the right", {10, 16}, -1, {16, 10}, 1},
      {"too short, the right leaf emptied", {10, 6}, -1, {16}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileTree t(16, 4);
    DirtyLeaves(t, c.sizes);
    bool asked = false;
    t.splitter.checkSplit = [&](const FileBlock&) -> int64_t {
      if (asked) return 0;
      asked = true;
      return c.cutFirstAt;
    };
    int total = 0;
    for (int n : c.sizes) total += n;
    std::vector<BlockInfo> unrefs;
    auto ctx = base::Context::Background();
    ASSERT_FALSE(t.Data()->split(ctx, t.file.Tlf, t.dirtyView, t.Top(), *t.df, unrefs));
    EXPECT_EQ(unrefs.size(), c.wantUnrefs);
    auto top = t.Top();
    std::vector<int> sizes;
    int64_t off = 0;
    for (const IndirectFilePtr& p : top->IPtrs) {
      EXPECT_EQ(p.Off, off);
      sizes.push_back(static_cast<int>(t.dirty.at(p)->Contents.size()));
      off += sizes.back();
    }
    EXPECT_EQ(sizes, c.wantSizes);
    auto all = t.Data()->getBytes(ctx, 0, -1);
    ASSERT_TRUE(all.ok());
    ASSERT_EQ(all->size(), static_cast<size_t>(total));
    for (int i = 0; i < total; ++i) ASSERT_EQ((*all)[static_cast<size_t>(i)], i % 251) << i;
  }
}

}  // namespace
}  // namespace libtarn
