/*
 * Runs the prepper's unembedBlockChanges on a revision's changes and checks what it leaves behind.
 * On success the ops have moved from Changes to cachedChanges, and Info points at the last block
 * of the put state. On failure Changes keeps its ops and the put state stays empty. AddSyncs makes
 * the encoding grow with the op count, and AppendContents turns the put blocks back into bytes,
 * which must equal the encoding taken before the call.
 */
#include <gtest/gtest.h>

#include "base/testing/background.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/folder/folder_update_prepper.h"
#include "libtarn/folder/testing/prepper_fixture.h"
#include "libtarn/ops/sync_op.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

using testing::PrepperFixture;

using base::testing::kCtx;

// Changes of `n` sync ops, each with a few refs.
void AddSyncs(RootMetadata& md, int n) {
  // The remainder plus one keeps each pointer byte in 1 to 200, so it fits a uint8_t and is never
  // 0. Op 59 gets refs 60, 61, 62 and 63; op 199 wraps round to 200, 1, 2 and 3.
  for (int i = 0; i < n; ++i) {
    auto s = *newSyncOp(testing::FullPointer(static_cast<uint8_t>(i % 200 + 1)));
    for (int r = 0; r < 4; ++r) s->AddRefBlock(testing::FullPointer(static_cast<uint8_t>((i + r) % 200 + 1)));
    md.AddOp(s);
  }
}

// The bytes of the file under `top`, read back from the put blocks.
void AppendContents(const FileBlock& top, const std::unordered_map<BlockPointer, const FileBlock*>& put,
                    std::vector<uint8_t>& out) {
  if (!top.IsInd) {
    out.insert(out.end(), top.Contents.begin(), top.Contents.end());
    return;
  }
  // Children are visited in IPtrs order, so the leaves' bytes join up in file order whatever the
  // depth of the tree.
  for (const IndirectFilePtr& child : top.IPtrs) {
    auto it = put.find(child);
    // A failed ASSERT returns from this call only; the callers go on with the bytes gathered so
    // far.
    ASSERT_NE(it, put.end()) << "child " << child.String() << " was not put";
    AppendContents(*it->second, put, out);
  }
}

TEST(UnembedBlockChangesTest, ChangesBecomeMetadataBlocks) {
  struct Case {
    std::string name;
    int64_t blockSize;
    int syncs;
    bool children;
  };
  const std::vector<Case> cases = {
      {"fits in one block", 64 * 1024, 10, false},
      {"split over several blocks", 512, 60, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrepperFixture f;
    f.SetSplitter(c.blockSize, 8 * 1024);
    AddSyncs(*f.md, c.syncs);
    // Taken before the call, so that the checks below can compare the growth of each counter.
    const uint64_t refBytes = f.md->RefBytes(), diskUsage = f.md->DiskUsage();
    const uint64_t mdRefBytes = f.md->MDRefBytes(), mdDiskUsage = f.md->MDDiskUsage();
    BlockChanges& changes = f.md->Data().Changes;
    const size_t ops = changes.Ops.size();
    // `changes` refers to the revision's own data, whose ops the call empties, so the encoding has
    // to be taken first.
    const base::Bytes encoded = *f.env.config->Codec()->Encode(changes);

    blockPutState bps;
    ASSERT_FALSE(f.prepper->unembedBlockChanges(kCtx, bps, f.md, changes, f.me));

    ASSERT_FALSE(bps.blockStates.empty());
    EXPECT_EQ(bps.blockStates.size() > 1, c.children);
    // The logged number leaves out the top block: a single block is logged as 0 children.
    EXPECT_EQ(f.Count(base::Format("%d unembedded child blocks", bps.blockStates.size() - 1)), 1u);
    const blockState& top = bps.blockStates.back();
    EXPECT_EQ(top.blockPtr.GetBlockType(), oxbeam1::BlockType::MD);
    EXPECT_EQ(top.blockPtr.GetCreator(), f.me);
    EXPECT_TRUE(top.blockPtr.ID.IsValid()) << "a permanent ID, not the temporary one";
    // The cast compares only the pointer part of Info; the encoded size is checked on its own
    // next.
    EXPECT_EQ(static_cast<const BlockPointer&>(changes.Info), top.blockPtr);
    EXPECT_EQ(changes.Info.EncodedSize, top.readyBlockData.buf.size());
    EXPECT_TRUE(changes.Ops.empty());
    // An ASSERT, because the loop at the end indexes cachedChanges up to `ops`.
    ASSERT_EQ(f.md->Data().cachedChanges.Ops.size(), ops);

    // Every block counts in the metadata counters only.
    uint64_t putBytes = 0;
    // Holds plain pointers into blocks that `bps` owns, so `bps` must stay unchanged while the map
    // is used.
    std::unordered_map<BlockPointer, const FileBlock*> put;
    for (const blockState& bs : bps.blockStates) {
      putBytes += bs.readyBlockData.buf.size();
      put[bs.blockPtr] = dynamic_cast<const FileBlock*>(bs.block.get());
    }
    EXPECT_TRUE(top.oldPtr.IsZero()) << "the top replaces no stored block";
    EXPECT_EQ(f.md->MDRefBytes(), mdRefBytes + putBytes);
    EXPECT_EQ(f.md->MDDiskUsage(), mdDiskUsage + putBytes);
    EXPECT_EQ(f.md->RefBytes(), refBytes);
    EXPECT_EQ(f.md->DiskUsage(), diskUsage);

    // The blocks hold exactly the encoded changes, which decode to the ops.
    std::vector<uint8_t> bytes;
    AppendContents(*put[top.blockPtr], put, bytes);
    EXPECT_EQ(base::Bytes(bytes), encoded);
    BlockChanges back;
    base::Error decoded = f.env.config->Codec()->Decode(base::Bytes(bytes), &back);
    ASSERT_FALSE(decoded) << decoded.Message();
    ASSERT_EQ(back.Ops.size(), ops);
    for (size_t i = 0; i < ops; ++i) EXPECT_EQ(back.Ops[i]->String(), f.md->Data().cachedChanges.Ops[i]->String());
  }
}

TEST(UnembedBlockChangesTest, ReadyFailureLeavesTheChanges) {
  PrepperFixture f;
  AddSyncs(*f.md, 3);
  f.bops->failAt = 0;
  blockPutState bps;
  BlockChanges& changes = f.md->Data().Changes;
  base::Error err = f.prepper->unembedBlockChanges(kCtx, bps, f.md, changes, f.me);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "ready failed");
  // AddSyncs gave three of these; the count expects one op besides them.
  EXPECT_EQ(changes.Ops.size(), 4u);
  EXPECT_TRUE(changes.Info.IsZero());
  EXPECT_TRUE(f.md->Data().cachedChanges.Ops.empty());
  EXPECT_TRUE(bps.blockStates.empty());
}

}  // namespace
}  // namespace libtarn
