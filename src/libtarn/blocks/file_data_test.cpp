#include "libtarn/blocks/file_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "libtarn/blocks/testing/file_tree.h"
#include "logger/single_context.h"

namespace libtarn {
namespace {

using testing::FileTree;

std::vector<uint8_t> Bytes(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

IndirectFilePtr LeafPtr(FileTree& t, int64_t off, std::vector<uint8_t> contents, uint32_t encodedSize = 100) {
  IndirectFilePtr p;
  p.ID = *t.NextID();
  p.DirectType = BlockDirectType::Direct;
  p.Off = off;
  p.EncodedSize = encodedSize;
  auto leaf = NewFileBlock();
  leaf->Contents = std::move(contents);
  t.clean[p] = leaf;
  return p;
}

IndirectFilePtr IndirectPtr(FileTree& t, std::vector<IndirectFilePtr> ptrs) {
  IndirectFilePtr p;
  p.ID = *t.NextID();
  p.DirectType = BlockDirectType::Indirect;
  p.Off = ptrs.front().Off;
  p.EncodedSize = 100;
  auto block = NewFileBlock();
  block->IsInd = true;
  block->IPtrs = std::move(ptrs);
  t.clean[p] = block;
  return p;
}

void SetTop(FileTree& t, std::vector<IndirectFilePtr> ptrs) {
  auto top = NewFileBlock();
  top->IsInd = true;
  top->IPtrs = std::move(ptrs);
  t.clean[t.root()] = top;
}

// Zero runs and data runs of a read, as "d100 z900 d50".
std::string Shape(const std::vector<uint8_t>& got) {
  std::string out;
  size_t i = 0;
  while (i < got.size()) {
    const bool zero = got[i] == 0;
    size_t j = i;
    while (j < got.size() && (got[j] == 0) == zero) ++j;
    out += (out.empty() ? "" : " ") + std::string(zero ? "z" : "d") + std::to_string(j - i);
    i = j;
  }
  return out;
}

TEST(FileDataReadTest, RangesAndHoles) {
  struct Case {
    std::string name;
    // 0: direct 100 bytes; 1: leaves 0 (100) and 1000 (50); 2: leaves 0 (100) and 1000 (empty);
    // 3: two levels, leaves 0 (100) and 200 (100) under one parent, 1000 (50) and 1100 (100) under another
    int tree;
    int64_t start, end;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"direct past end", 0, 0, 200, "d100"},
      {"direct to end", 0, 0, -1, "d100"},
      {"direct beyond", 0, 150, 200, ""},
      {"hole between", 1, 0, 1050, "d100 z900 d50"},
      {"inside hole", 1, 500, 600, "z100"},
      {"to end with data", 1, 0, -1, "d100 z900 d50"},
      {"hole to empty leaf", 2, 0, 1000, "d100 z900"},
      {"to end, empty last leaf", 2, 0, -1, "d100 z900"},
      {"empty range", 1, 10, 10, ""},
      {"across parents and holes", 3, 150, 1150, "z50 d100 z700 d50 z50 d50"},
      {"inside one parent's hole", 3, 120, 180, "z60"},
      {"two levels to end", 3, 0, -1, "d100 z100 d100 z700 d50 z50 d100"},
  };
  // Also through a getter whose blocks only the read holds.
  for (bool fresh : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (fresh ? ", fresh copies" : ""));
      FileTree t(1 << 20, 3);
      t.freshCopies = fresh;
      if (c.tree == 0) {
        t.clean[t.root()]->Contents = Bytes(100, 7);
      } else if (c.tree == 3) {
        SetTop(t, {IndirectPtr(t, {LeafPtr(t, 0, Bytes(100, 1)), LeafPtr(t, 200, Bytes(100, 2))}),
                   IndirectPtr(t, {LeafPtr(t, 1000, Bytes(50, 3)), LeafPtr(t, 1100, Bytes(100, 4))})});
      } else {
        SetTop(t, {LeafPtr(t, 0, Bytes(100, 7)), LeafPtr(t, 1000, Bytes(c.tree == 1 ? 50 : 0, 9))});
      }
      auto got = t.Data()->getBytes(base::Context::Background(), c.start, c.end);
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(Shape(*got), c.want);
      if (c.end == -1) continue;
      std::vector<uint8_t> buf(static_cast<size_t>(c.end - c.start));
      auto n = t.Data()->read(base::Context::Background(), buf, c.start);
      ASSERT_TRUE(n.ok()) << n.error().Message();
      buf.resize(static_cast<size_t>(*n));
      EXPECT_EQ(Shape(buf), c.want);
    }
  }
}

TEST(FileDataReadTest, LeafPointersOfARangeFetchNoLeaf) {
  struct Case {
    std::string name;
    int64_t start, end;
    std::vector<int64_t> want;  // offsets of the leaves given
  };
  // Leaves at 0, 1000 and 2000, 100 bytes each: a range in a hole after a
  // leaf still names that leaf, as a read of it would fetch it.
  const std::vector<Case> cases = {
      {"all", 0, -1, {0, 1000, 2000}},
      {"inside the first", 10, 20, {0}},
      {"across a hole", 50, 1500, {0, 1000}},
      {"starting in a hole", 500, 2001, {0, 1000, 2000}},
      {"from the last to past the end", 2000, 9000, {2000}},
      {"ending at a leaf's start", 0, 1000, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileTree t(1 << 20, 3);
    SetTop(t, {LeafPtr(t, 0, Bytes(100, 1)), LeafPtr(t, 1000, Bytes(100, 2)), LeafPtr(t, 2000, Bytes(100, 3))});
    auto got = t.Data()->getLeafPointersInOffsetRange(base::Context::Background(), c.start, c.end);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    std::vector<int64_t> offs;
    for (const BlockPointer& ptr : *got) {
      for (const IndirectFilePtr& ip : t.clean[t.root()]->IPtrs) {
        if (static_cast<const BlockPointer&>(ip) == ptr) offs.push_back(ip.Off);
      }
    }
    EXPECT_EQ(offs, c.want);
    EXPECT_EQ(t.fetches, 1) << "only the top block is fetched";
  }
  FileTree direct(1 << 20, 3);
  direct.clean[direct.root()]->Contents = Bytes(100, 7);
  auto none = direct.Data()->getLeafPointersInOffsetRange(base::Context::Background(), 0, -1);
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_TRUE(none->empty());
}

TEST(FileDataReadTest, BadRanges) {
  FileTree t(1 << 20, 3);
  auto d = t.Data();
  EXPECT_EQ(d->getBytes(base::Context::Background(), -1, 10).error().Message(), "Bad offset range [-1, 10)");
  EXPECT_EQ(d->getBytes(base::Context::Background(), 0, -2).error().Message(), "Bad offset range [0, -2)");
}

TEST(FileDataReadTest, MalformedIndirectBlocksAreRefused) {
  FileTree t(1 << 20, 3);
  IndirectFilePtr a = LeafPtr(t, 100, Bytes(10, 1));
  IndirectFilePtr b = LeafPtr(t, 0, Bytes(10, 1));
  SetTop(t, {a, b});
  auto got = t.Data()->getBytes(base::Context::Background(), 0, -1);
  EXPECT_TRUE(base::isType<BadIndirectBlockError>(got.error()));
  SetTop(t, {});
  EXPECT_TRUE(base::isType<BadIndirectBlockError>(t.Data()->getBytes(base::Context::Background(), 0, -1).error()));

  // One middle block under two pointers: its offsets fit only one of them.
  // Stored trees like that could reach a block through exponentially many
  // paths.
  IndirectFilePtr mid;
  mid.ID = *t.NextID();
  mid.DirectType = BlockDirectType::Indirect;
  mid.EncodedSize = 100;
  auto midBlock = NewFileBlock();
  midBlock->IsInd = true;
  midBlock->IPtrs = {LeafPtr(t, 0, Bytes(10, 1)), LeafPtr(t, 10, Bytes(10, 2))};
  t.clean[mid] = midBlock;
  IndirectFilePtr mid2 = mid;
  mid2.Off = 15;
  SetTop(t, {mid, mid2});
  got = t.Data()->getBytes(base::Context::Background(), 0, -1);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::isType<BadIndirectBlockError>(got.error()));
}

TEST(FileDataReadTest, OnlyABlockThatCannotChangeKeepsItsCheck) {
  FileTree t(1 << 20, 3);
  SetTop(t, {LeafPtr(t, 0, Bytes(10, 1)), LeafPtr(t, 10, Bytes(10, 2))});
  const auto read = [&] { return t.Data()->getBytes(base::Context::Background(), 0, -1); };
  ASSERT_TRUE(read().ok());
  EXPECT_TRUE(t.clean[t.root()]->PointersChecked()) << "a clean block, shared with the caches";

  // A dirty block changes in place: each read checks it again.
  std::shared_ptr<FileBlock> top = t.clean[t.root()]->DeepCopy();
  EXPECT_FALSE(top->PointersChecked()) << "a copy";
  t.dirty[t.root()] = top;
  ASSERT_TRUE(read().ok());
  EXPECT_FALSE(top->PointersChecked());
  std::swap(top->IPtrs[0], top->IPtrs[1]);
  EXPECT_TRUE(base::isType<BadIndirectBlockError>(read().error()));
}

// Leaves fetched side by side stop two seconds before the read's deadline,
// leaving time to hand back the prefix that came; a lone block has nothing
// to hand back short of itself and gets the whole time.
TEST(FileDataReadTest, ReadLeavesTwoSecondsOfItsDeadlineToLeavesFetchedTogether) {
  struct Case {
    std::string name;
    bool twoLeaves;
    int seconds;
    base::Duration wantShift;
  };
  const std::vector<Case> cases = {
      {"one block, 10s", false, 10, base::Duration(0)},
      {"one block, 1s", false, 1, base::Duration(0)},
      {"two leaves, 10s", true, 10, 2 * base::kSecond},
      {"two leaves, 1s", true, 1, base::Duration(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileTree t(1 << 20, 3);
    std::vector<BlockPointer> leaves;
    if (c.twoLeaves) {
      SetTop(t, {LeafPtr(t, 0, Bytes(5, 1)), LeafPtr(t, 5, Bytes(5, 2))});
      for (const IndirectFilePtr& p : t.clean[t.root()]->IPtrs) leaves.push_back(p);
    } else {
      t.clean[t.root()]->Contents = Bytes(10, 1);
      leaves.push_back(t.root());
    }
    std::mutex mu;
    std::unordered_map<BlockPointer, std::optional<base::Time>> seen;
    t.onGet = [&](const base::Context& ctx, const BlockPointer& ptr) -> base::Error {
      std::lock_guard<std::mutex> lock(mu);
      seen[ptr] = ctx.Deadline();
      return {};
    };
    auto [ctx, cancel] = base::Context::Background().WithTimeout(c.seconds * base::kSecond);
    std::vector<uint8_t> buf(10);
    ASSERT_EQ(*t.Data()->read(ctx, buf, 0), 10);
    for (const BlockPointer& leaf : leaves) {
      ASSERT_TRUE(seen[leaf].has_value());
      EXPECT_EQ(*ctx.Deadline() - *seen[leaf], c.wantShift);
    }
    cancel();
  }
}

TEST(FileDataReadTest, PrefixOkReadStopsAtTheFirstMissingLeaf) {
  FileTree t(1 << 20, 8);
  std::vector<IndirectFilePtr> ptrs;
  for (int i = 0; i < 5; ++i) ptrs.push_back(LeafPtr(t, i * 10, Bytes(10, static_cast<uint8_t>(i + 1))));
  SetTop(t, ptrs);
  const BlockPointer third = ptrs[2];
  t.onGet = [&](const base::Context& ctx, const BlockPointer& ptr) -> base::Error {
    if (ptr == third) return base::DeadlineExceeded();
    // The others wait until the group is cancelled or succeed at once.
    return {};
  };
  auto got = t.Data()->getByteSlicesInOffsetRange(base::Context::Background(), 0, 50, true);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  size_t total = 0;
  for (auto s : got->spans) total += s.size();
  EXPECT_EQ(total, 20u);
  EXPECT_EQ(t.Data()->getBytes(base::Context::Background(), 0, 50).error(), base::DeadlineExceeded());

  // Timing out before the first byte is an error, not the end of the file.
  t.onGet = [&](const base::Context&, const BlockPointer& ptr) -> base::Error {
    return ptr == ptrs[0] ? base::DeadlineExceeded() : base::Error();
  };
  std::vector<uint8_t> buf(50);
  EXPECT_EQ(t.Data()->read(base::Context::Background(), buf, 0).error(), base::DeadlineExceeded());
}

// A view for reading reads what the full view reads; a change through it,
// which would dirty a block, fails and leaves the file as it was.
TEST(FileDataReadTest, AReadOnlyViewReadsAndRefusesChanges) {
  FileTree t(64, 3);
  auto ctx = base::Context::Background();
  DirEntry de;
  WriteResult w;
  ASSERT_FALSE(t.Data()->write(ctx, Bytes(74, 2), 0, t.Top(), de, *t.df, w));
  t.Sync();
  fileData view = fileData::readOnly(
      t.file, t.kmd, t.splitter,
      [&t](const base::Context& c, const KeyMetadata&, const BlockPointer& ptr, const path&, blockReqType rtype) {
        return t.Get(c, ptr, rtype);
      },
      logger::NewNull());
  EXPECT_EQ(*view.getBytes(ctx, 0, -1), Bytes(74, 2));
  de.Size = 74;
  WriteResult refused;
  EXPECT_TRUE(view.write(ctx, Bytes(10, 5), 0, t.Top(), de, *t.df, refused));
  EXPECT_TRUE(t.dirty.empty()) << "the view dirtied a block";
  EXPECT_EQ(*t.Data()->getBytes(ctx, 0, -1), Bytes(74, 2));
}

TEST(FileDataWriteTest, SmallWritesAndNewLevels) {
  FileTree t(64, 3);
  auto ctx = base::Context::Background();
  DirEntry de;
  WriteResult w;
  ASSERT_FALSE(t.Data()->write(ctx, Bytes(10, 1), 0, t.Top(), de, *t.df, w));
  EXPECT_FALSE(t.Top()->IsInd);
  EXPECT_EQ(w.newDe.Size, 10u);
  EXPECT_EQ(w.dirtyPtrs.size(), 1u);
  EXPECT_TRUE(w.dirtyPtrs.contains(t.root()));
  EXPECT_EQ(w.newlyDirtiedChildBytes, 10);
  EXPECT_EQ(w.bytesExtended, 10);

  FileTree u(64, 3);
  ASSERT_FALSE(u.Data()->write(ctx, Bytes(74, 2), 0, u.Top(), de, *u.df, w));
  auto top = u.Top();
  ASSERT_TRUE(top->IsInd);
  ASSERT_EQ(top->IPtrs.size(), 2u);
  EXPECT_EQ(top->IPtrs[1].Off, 64);
  EXPECT_EQ(u.dirty.at(top->IPtrs[0])->Contents.size(), 64u);
  EXPECT_EQ(u.dirty.at(top->IPtrs[1])->Contents.size(), 10u);
  EXPECT_EQ(w.newDe.Size, 74u);

  // Far into a hole: the old block is padded to the full size.
  FileTree v(64, 3);
  v.clean[v.root()]->Contents = Bytes(20, 3);
  de.Size = 20;
  ASSERT_FALSE(v.Data()->write(ctx, Bytes(10, 4), 1000000, v.Top(), de, *v.df, w));
  top = v.Top();
  ASSERT_EQ(top->IPtrs.size(), 2u);
  EXPECT_EQ(top->IPtrs[1].Off, 1000000);
  EXPECT_EQ(v.dirty.at(top->IPtrs[0])->Contents.size(), 64u);
  EXPECT_EQ(w.newDe.Size, 1000010u);
  EXPECT_EQ(Shape(*v.Data()->getBytes(ctx, 0, -1)), "d20 z999980 d10");
}

TEST(FileDataTruncateTest, ExtendMakesAHoleToTheNewSize) {
  FileTree t(1 << 20, 3);
  t.clean[t.root()]->Contents = Bytes(100, 5);
  DirEntry de;
  de.Size = 100;
  auto ctx = base::Context::Background();
  auto d = t.Data();
  auto at = *d->getFileBlockAtOffset(ctx, t.Top(), 100, blockWrite);
  auto r = d->truncateExtend(ctx, 1000000, t.Top(), at.parents, de, *t.df);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  auto top = t.Top();
  ASSERT_EQ(top->IPtrs.size(), 2u);
  EXPECT_TRUE(top->IPtrs[0].Holes && top->IPtrs[1].Holes);
  EXPECT_EQ(top->IPtrs[1].Off, 1000000);
  EXPECT_EQ(top->IPtrs[1].DataVer, DataVerHoles);
  EXPECT_EQ(r->newDe.Size, 1000000u);
  EXPECT_EQ(Shape(*t.Data()->getBytes(ctx, 0, 1000000)), "d100 z999900");
}

TEST(FileDataTruncateTest, ShrinkTwoLevelsReportsTheDroppedLeaves) {
  FileTree t(524276, 3);
  IndirectFilePtr a = LeafPtr(t, 0, Bytes(524276, 1));
  IndirectFilePtr b = LeafPtr(t, 524276, Bytes(524276, 2));
  IndirectFilePtr c = LeafPtr(t, 1048552, Bytes(10, 3));
  SetTop(t, {a, b, c});
  DirEntry de;
  de.Size = 1048562;
  auto r = t.Data()->truncateShrink(base::Context::Background(), 1000, t.Top(), de);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  std::vector<BlockInfo> want = {a, b, c};
  EXPECT_EQ(r->unrefs, want);
  auto top = t.Top();
  ASSERT_EQ(top->IPtrs.size(), 1u);
  EXPECT_EQ(top->IPtrs[0].EncodedSize, 0u);
  EXPECT_EQ(t.dirty.at(a)->Contents.size(), 1000u);
  EXPECT_EQ(r->newDe.Size, 1000u);
  EXPECT_EQ(r->newlyDirtiedChildBytes, 1000);
}

// The tree as indented text, for failure messages.
std::string Dump(FileTree& t) {
  std::string dump;
  std::function<void(const std::shared_ptr<FileBlock>&, int)> walk = [&](const std::shared_ptr<FileBlock>& b, int d) {
    dump += std::string(static_cast<size_t>(d) * 2, ' ') +
            (b->IsInd ? "ind" : "leaf " + std::to_string(b->Contents.size())) + "\n";
    for (auto& p : b->IPtrs) {
      dump += std::string(static_cast<size_t>(d) * 2 + 1, ' ') + std::to_string(p.Off) + " " +
              std::to_string(p.EncodedSize) + "\n";
      auto it = t.dirty.find(p);
      auto c = it != t.dirty.end() ? it->second : (t.clean.contains(p) ? t.clean.at(p) : nullptr);
      if (c) walk(c, d + 1);
    }
  };
  walk(t.Top(), 0);
  return dump;
}

// The tree's bytes up to `size`, holes as zeros, found by a plain walk: the
// oracle the range reads are checked against.
std::vector<uint8_t> WalkContents(FileTree& t, int64_t size) {
  std::vector<uint8_t> out(static_cast<size_t>(size));
  std::function<void(const std::shared_ptr<FileBlock>&, int64_t)> walk = [&](const std::shared_ptr<FileBlock>& b,
                                                                               int64_t start) {
    if (!b->IsInd) {
      for (size_t i = 0; i < b->Contents.size() && start + static_cast<int64_t>(i) < size; ++i) {
        out[static_cast<size_t>(start) + i] = b->Contents[i];
      }
      return;
    }
    for (const IndirectFilePtr& p : b->IPtrs) walk(t.dirty.contains(p) ? t.dirty.at(p) : t.clean.at(p), p.Off);
  };
  walk(t.Top(), 0);
  return out;
}

// The first fault in the tree's shape, or "": offsets ascend from each
// block's start, leaves share one depth, every block is reachable, a dirty
// block's pointer has no encoded size and a dirty parent, and a clean one's
// has one.
std::string TreeFault(FileTree& t) {
  int leafDepth = -1;
  std::function<std::string(const std::shared_ptr<FileBlock>&, int64_t, int, bool)> check =
      [&](const std::shared_ptr<FileBlock>& b, int64_t start, int depth, bool dirty) -> std::string {
    if (!b->IsInd) {
      if (leafDepth < 0) leafDepth = depth;
      return depth == leafDepth ? "" : "leaves at different depths";
    }
    if (b->IPtrs.empty()) return "an indirect block without pointers";
    if (b->IPtrs[0].Off != start) return "a block starting at " + std::to_string(b->IPtrs[0].Off) + ", not at " +
                                         std::to_string(start);
    for (size_t i = 0; i < b->IPtrs.size(); ++i) {
      const IndirectFilePtr& p = b->IPtrs[i];
      if (i > 0 && b->IPtrs[i - 1].Off >= p.Off) return "offsets not ascending at " + std::to_string(p.Off);
      const bool childDirty = t.dirty.contains(p);
      if (childDirty && !dirty) return "a dirty child under a clean parent at " + std::to_string(p.Off);
      if (childDirty && p.EncodedSize != 0) return "a dirty child with an encoded size at " + std::to_string(p.Off);
      // A clean child keeps its stored block's size: a size of 0 means it
      // was given up, and the sync would put nothing in its place.
      if (!childDirty && p.EncodedSize == 0) return "a clean child without an encoded size at " + std::to_string(p.Off);
      if (!childDirty && !t.clean.contains(p)) return "a missing child at " + std::to_string(p.Off);
      std::string fault = check(childDirty ? t.dirty.at(p) : t.clean.at(p), p.Off, depth + 1, childDirty);
      if (!fault.empty()) return fault;
    }
    return "";
  };
  return check(t.Top(), 0, 0, t.dirty.contains(t.root()));
}

// A write into the hole after a full leaf starts a new leaf there. The full
// leaf changes only when the write starts inside it: otherwise it keeps its
// stored block, which must stay referenced.
TEST(FileDataWriteTest, IntoTheHoleAfterAFullLeaf) {
  struct Case {
    const char* name;
    int64_t off;
    bool leftChanges;
    const char* shape;
  } cases[] = {
      {"at the full leaf's end", 64, false, "d74 z926 d10"},
      {"from inside the full leaf", 60, true, "d70 z930 d10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileTree t(64, 3);
    IndirectFilePtr left = LeafPtr(t, 0, Bytes(64, 1));
    IndirectFilePtr right = LeafPtr(t, 1000, Bytes(10, 2));
    SetTop(t, {left, right});
    DirEntry de;
    de.Size = 1010;
    WriteResult w;
    auto ctx = base::Context::Background();
    ASSERT_FALSE(t.Data()->write(ctx, Bytes(10, 3), c.off, t.Top(), de, *t.df, w));
    auto top = t.Top();
    ASSERT_EQ(top->IPtrs.size(), 3u) << Dump(t);
    EXPECT_EQ(top->IPtrs[1].Off, 64);
    EXPECT_EQ(t.dirty.contains(left), c.leftChanges);
    EXPECT_EQ(top->IPtrs[0].EncodedSize, c.leftChanges ? 0u : left.EncodedSize);
    std::vector<BlockInfo> wantUnrefs;
    if (c.leftChanges) wantUnrefs.push_back(left);
    EXPECT_EQ(w.unrefs, wantUnrefs);
    EXPECT_EQ(TreeFault(t), "") << Dump(t);
    EXPECT_EQ(Shape(*t.Data()->getBytes(ctx, 0, -1)), c.shape);
  }
}

// One step of the model test, with absolute values so that a failing run
// can be replayed with steps left out.
struct ModelOp {
  enum Kind { kWrite, kTruncate, kSync, kRead } kind;
  int64_t off = 0;  // write and read offset, truncate size
  int64_t len = 0;  // write and read length
  uint8_t fill = 0;

  std::string String() const {
    switch (kind) {
      case kWrite:
        return "write(" + std::to_string(off) + "," + std::to_string(len) + ")";
      case kTruncate:
        return "truncate(" + std::to_string(off) + ")";
      case kSync:
        return "sync";
      case kRead:
        return "read(" + std::to_string(off) + "," + std::to_string(len) + ")";
    }
    return "";
  }
};

std::string OpsString(const std::vector<ModelOp>& ops) {
  std::string s;
  for (const ModelOp& op : ops) s += (s.empty() ? "" : " ") + op.String();
  return s;
}

// Random steps: writes (some far past the end, many into holes), truncates
// that shrink or extend, syncs and reads. Values follow a size estimate, so
// that most steps touch the data.
std::vector<ModelOp> RandomOps(uint64_t seed, int n) {
  std::mt19937_64 rng(seed);
  auto pick = [&](int64_t k) { return static_cast<int64_t>(rng() % static_cast<uint64_t>(k)); };
  std::vector<ModelOp> ops;
  int64_t size = 0;
  for (int i = 0; i < n; ++i) {
    ModelOp op{ModelOp::kSync};
    switch (pick(6)) {
      case 0:
      case 1:
      case 2:
        op = {ModelOp::kWrite, pick(3) == 0 ? size + pick(200) : pick(size + 1), 1 + pick(40),
              static_cast<uint8_t>(1 + pick(255))};
        size = std::max(size, op.off + op.len);
        break;
      case 3:
        op = {ModelOp::kTruncate, pick(2) == 0 ? pick(size + 1) : size + pick(300)};
        size = op.off;
        break;
      case 4:
        break;
      case 5:
        op = {ModelOp::kRead, pick(size + 1), pick(100)};
        break;
    }
    ops.push_back(op);
  }
  return ops;
}

// Runs the steps against a byte array; the first mismatch or broken tree,
// or "". A truncate into a hole is the folder layer's case and is skipped.
std::string RunModel(const std::vector<ModelOp>& ops, int maxPtrs) {
  FileTree t(16, maxPtrs);
  std::vector<uint8_t> model;
  DirEntry de;
  auto ctx = base::Context::Background();
  for (size_t i = 0; i < ops.size(); ++i) {
    const ModelOp& op = ops[i];
    const int64_t size = static_cast<int64_t>(model.size());
    std::string fault;
    switch (op.kind) {
      case ModelOp::kWrite: {
        std::vector<uint8_t> data(static_cast<size_t>(op.len), op.fill);
        WriteResult w;
        if (base::Error err = t.Data()->write(ctx, data, op.off, t.Top(), de, *t.df, w)) {
          fault = "write failed: " + err.Message();
          break;
        }
        de = w.newDe;
        model.resize(std::max(model.size(), static_cast<size_t>(op.off + op.len)));
        std::fill_n(model.begin() + op.off, op.len, op.fill);
        break;
      }
      case ModelOp::kTruncate: {
        auto d = t.Data();
        auto top = t.Top();
        auto at = d->getFileBlockAtOffset(ctx, top, op.off, blockWrite);
        if (!at.ok()) return "lookup failed: " + at.error().Message();
        const int64_t dataEnd = at->startOff + static_cast<int64_t>(at->block->Contents.size());
        if (op.off == size) break;
        if (op.off > size && op.off >= dataEnd && at->nextBlockStartOff < 0) {
          auto r = d->truncateExtend(ctx, static_cast<uint64_t>(op.off), top, at->parents, de, *t.df);
          if (!r.ok()) return "extend failed: " + r.error().Message();
          de = r->newDe;
        } else if (op.off <= dataEnd) {
          auto r = d->truncateShrink(ctx, static_cast<uint64_t>(op.off), top, de);
          if (!r.ok()) return "shrink failed: " + r.error().Message();
          de = r->newDe;
        } else {
          break;
        }
        model.resize(static_cast<size_t>(op.off));
        break;
      }
      case ModelOp::kSync:
        t.Sync();
        break;
      case ModelOp::kRead: {
        std::vector<uint8_t> buf(static_cast<size_t>(op.len));
        auto n = t.Data()->read(ctx, buf, op.off);
        if (!n.ok()) return "read failed: " + n.error().Message();
        const int64_t want = std::clamp<int64_t>(size - op.off, 0, op.len);
        if (*n != want) return "read " + std::to_string(*n) + " bytes, not " + std::to_string(want);
        if (!std::equal(buf.begin(), buf.begin() + want, model.begin() + op.off)) return "read other bytes";
        break;
      }
    }
    if (!fault.empty()) return fault + " at step " + std::to_string(i);
    if (de.Size != model.size()) return "size " + std::to_string(de.Size) + " at step " + std::to_string(i);
    fault = TreeFault(t);
    if (!fault.empty()) return fault + " at step " + std::to_string(i) + "\n" + Dump(t);
    if (WalkContents(t, static_cast<int64_t>(model.size())) != model) {
      return "contents differ at step " + std::to_string(i);
    }
  }
  // The range reads against the same bytes, once per run.
  auto all = t.Data()->getBytes(ctx, 0, -1);
  if (!all.ok()) return "range read failed: " + all.error().Message();
  if (*all != model) return "range read of " + std::to_string(all->size()) + " bytes differs";
  return "";
}

// Leaves out steps while the run still fails, one at a time.
std::vector<ModelOp> Shrink(std::vector<ModelOp> ops, int maxPtrs) {
  for (size_t i = ops.size(); i-- > 0;) {
    std::vector<ModelOp> fewer = ops;
    fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
    if (!RunModel(fewer, maxPtrs).empty()) ops = std::move(fewer);
  }
  return ops;
}

// Random writes (also into holes), truncates, reads and syncs against a byte
// array, with two- and three-pointer blocks so that trees grow several
// levels. TARN_MODEL_SEEDS runs more seeds.
TEST(FileDataModelTest, MatchesAByteArray) {
  int seeds = 30;
  if (const char* env = std::getenv("TARN_MODEL_SEEDS")) seeds = std::max(1, std::atoi(env));
  for (int seed = 1; seed <= seeds; ++seed) {
    const int maxPtrs = seed % 2 == 0 ? 2 : 3;
    const std::vector<ModelOp> ops = RandomOps(static_cast<uint64_t>(seed), 80);
    const std::string fault = RunModel(ops, maxPtrs);
    if (fault.empty()) continue;
    const std::vector<ModelOp> small = Shrink(ops, maxPtrs);
    ADD_FAILURE() << "seed " << seed << " (" << maxPtrs << " pointers): " << fault << "\nsteps: " << OpsString(ops)
                  << "\nshrunk: " << OpsString(small) << "\n" << RunModel(small, maxPtrs);
  }
}

// The faults the model test found, as fixed step lists.
TEST(FileDataModelTest, HoleFillingAndShrinkingCases) {
  using Op = ModelOp;
  struct Case {
    std::string name;
    int maxPtrs;
    std::vector<ModelOp> ops;
  };
  const std::vector<Case> cases = {
      // The new leaf is not on the right edge: the shift must look for left
      // cousins along the written leaf's path, not the right-most one.
      {"a hole left of the right edge, 3 pointers", 3,
       {{Op::kWrite, 0, 40, 1}, {Op::kWrite, 210, 1, 2}, {Op::kWrite, 151, 25, 3}}},
      {"a hole left of the right edge, 2 pointers", 2,
       {{Op::kWrite, 117, 4, 1}, {Op::kWrite, 26, 4, 2}, {Op::kWrite, 88, 39, 3}}},
      // Clean blocks on the written path come back from the getter as fresh
      // copies; the shift's changes must not be overwritten by stale ones.
      {"a hole under clean parents", 2,
       {{Op::kWrite, 0, 37, 1}, {Op::kTruncate, 334}, {Op::kWrite, 519, 31, 2}, {Op::kSync},
        {Op::kWrite, 557, 16, 3}, {Op::kWrite, 24, 30, 4}}},
      // A first child that keeps leaves keeps its parent too.
      {"a shrink into a subtree's first child", 2,
       {{Op::kWrite, 117, 4, 1}, {Op::kWrite, 88, 39, 2}, {Op::kWrite, 73, 18, 3}, {Op::kWrite, 393, 28, 4},
        {Op::kWrite, 542, 35, 5}, {Op::kTruncate, 420}}},
      // An extension after a sync dirties the right edge's put blocks.
      {"an extension after a sync", 3,
       {{Op::kWrite, 0, 18, 1}, {Op::kWrite, 62, 27, 2}, {Op::kSync}, {Op::kTruncate, 754}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunModel(c.ops, c.maxPtrs), "");
  }
}

}  // namespace
}  // namespace libtarn
