/*
 * Tests deepCopy and the two readying methods on small in-memory file trees. Each case writes and
 * syncs a file with SyncedFile, copies it or readies it directly, then looks at the maps of the
 * tree: `clean` holds the source's blocks, `dirty` what the copy cached. Block size and pointers
 * per block are chosen per case, so that the number of leaves and indirect blocks can be worked
 * out by hand. A leaf of the copy is matched to its source by setting its nonce back to zero.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libtarn/blocks/block_put_state.h"
#include "libtarn/blocks/file_data.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/blocks/testing/file_tree.h"
#include "libtarn/crypto/crypto_common.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

using testing::FileTree;

// A synced file of `size` one-byte-per-value bytes: clean blocks only, and a
// root pointer that says whether the top block is indirect.
void SyncedFile(FileTree& t, int64_t size) {
  std::vector<uint8_t> data(static_cast<size_t>(size));
  // The values repeat only after 251 bytes, which is no multiple of the block size, so a leaf out
  // of place shows up when the bytes are compared.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
  WriteResult w;
  ASSERT_FALSE(t.Data()->write(base::Context::Background(), data, 0, t.Top(), DirEntry{}, *t.df, w));
  t.Sync();
  if (!t.clean.at(t.root())->IsInd) return;
  // The entry is taken out while root() still equals its key. Changing DirectType changes root(),
  // so the block goes back under the new pointer; otherwise looking up the root would miss it.
  auto top = t.clean.extract(t.root());
  t.file.nodes.back().DirectType = BlockDirectType::Indirect;
  top.key() = t.root();
  t.clean.insert(std::move(top));
}

// Holds what the cases share: a context, the crypto that makes reference nonces, and the copy
// step.
class FileDataCopyTest : public ::testing::Test {
 protected:
  base::Result<fileData::DeepCopyResult> Copy(FileTree& t) {
    // Emptied first, so that whatever `dirty` holds afterwards was cached by the copy.
    t.dirty.clear();
    return t.Data()->deepCopy(ctx, crypto, DataVerHoles);
  }

  base::Context ctx = base::Context::Background();
  CryptoCommon crypto{tarncodec::NewCodecMsgpack()};
};

TEST_F(FileDataCopyTest, DirectFileIsANewReference) {
  // 20 bytes fit in one block of 64, so the top block is the file's only leaf.
  FileTree t(64, 3);
  SyncedFile(t, 20);
  auto r = Copy(t);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const BlockPointer& src = t.root();
  EXPECT_EQ(r->newTopPtr.ID, src.ID);
  EXPECT_EQ(r->newTopPtr.KeyGen, src.KeyGen);
  EXPECT_EQ(r->newTopPtr.DataVer, src.DataVer);
  EXPECT_NE(r->newTopPtr.Context.RefNonce, src.Context.RefNonce);
  EXPECT_TRUE(r->allChildPtrs.empty());
  ASSERT_TRUE(t.dirty.contains(r->newTopPtr));
  EXPECT_EQ(t.dirty.at(r->newTopPtr)->Contents, t.clean.at(src)->Contents);
  // Compares the shared pointers, not the contents: the cached block must be another object, or a
  // change to the copy would reach the source.
  EXPECT_NE(t.dirty.at(r->newTopPtr), t.clean.at(src)) << "a copy, not the source block";
}

TEST_F(FileDataCopyTest, IndirectFilesShareLeavesAndCopyTheRest) {
  struct Case {
    std::string name;
    int maxPtrs;
    int64_t size;
    size_t leaves, middles;
  };
  // With blocks of 16 bytes, 48 bytes make 3 leaves directly under the top. 64 bytes make 4
  // leaves, and at 2 pointers per block 2 middle blocks. 128 bytes make 8 leaves under 4 and then
  // 2 blocks, so 6 middles. The top is not counted.
  const std::vector<Case> cases = {
      {"two levels, three leaves", 3, 48, 3, 0},
      {"three levels", 2, 64, 4, 2},
      {"four levels", 2, 128, 8, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileTree t(16, c.maxPtrs);
    SyncedFile(t, c.size);
    const auto before = t.clean;
    std::vector<std::vector<IndirectFilePtr>> sourcePtrs;
    // `before` copies the map but shares its blocks, so a source block changed in place would
    // change there too. The pointer lists are therefore copied out for the comparison at the end.
    for (const auto& [ptr, block] : before) sourcePtrs.push_back(block->IPtrs);
    // Raised after the sync, so that a new block's pointer can be told from the source's by its
    // key generation.
    t.kmd.keyGen = 5;
    auto r = Copy(t);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    // The new top is a block of its own and not another reference to the source's, unlike the copy
    // of a direct file.
    EXPECT_TRUE(r->newTopPtr.Context.IsFirstRef());
    EXPECT_EQ(r->newTopPtr.DirectType, BlockDirectType::Indirect);
    EXPECT_EQ(r->newTopPtr.DataVer, DataVerHoles);
    EXPECT_EQ(r->newTopPtr.KeyGen, 5);
    EXPECT_FALSE(before.contains(r->newTopPtr));
    ASSERT_EQ(r->allChildPtrs.size(), c.leaves + c.middles);
    // Leaves first: new references to the source leaves.
    for (size_t i = 0; i < c.leaves; ++i) {
      const BlockPointer& p = r->allChildPtrs[i];
      EXPECT_FALSE(p.Context.IsFirstRef());
      BlockPointer first = p;
      // The source's leaves were put as first references, so a zero nonce turns the copy's pointer
      // back into the source's key.
      first.Context.RefNonce = tarnblock::ZeroRefNonce;
      ASSERT_TRUE(before.contains(first)) << "the source leaf's ID";
      EXPECT_FALSE(before.at(first)->IsInd);
      EXPECT_FALSE(t.dirty.contains(p)) << "leaves are never copied";
    }
    // Then every copied indirect block, cached under its new pointer.
    for (size_t i = c.leaves; i < r->allChildPtrs.size(); ++i) {
      const BlockPointer& p = r->allChildPtrs[i];
      EXPECT_EQ(p.DirectType, BlockDirectType::Indirect);
      EXPECT_EQ(p.DataVer, DataVerHoles);
      ASSERT_TRUE(t.dirty.contains(p));
      EXPECT_TRUE(t.dirty.at(p)->IsInd);
    }
    // The copy reads as the source; the source is untouched.
    std::function<void(const std::shared_ptr<FileBlock>&, std::vector<uint8_t>&)> read =
        [&](const std::shared_ptr<FileBlock>& b, std::vector<uint8_t>& out) {
          if (!b->IsInd) {
            out.insert(out.end(), b->Contents.begin(), b->Contents.end());
            return;
          }
          for (const IndirectFilePtr& p : b->IPtrs) {
            // A pointer found in `dirty` is a copied indirect block. Any other is a leaf that was
            // only referenced, whose bytes are in `clean` under the first reference.
            if (t.dirty.contains(p)) {
              read(t.dirty.at(p), out);
            } else {
              BlockPointer first = p;
              first.Context.RefNonce = tarnblock::ZeroRefNonce;
              read(t.clean.at(first), out);
            }
          }
        };
    std::vector<uint8_t> copied;
    ASSERT_TRUE(t.dirty.contains(r->newTopPtr));
    read(t.dirty.at(r->newTopPtr), copied);
    EXPECT_EQ(copied.size(), static_cast<size_t>(c.size));
    for (size_t i = 0; i < copied.size(); ++i) ASSERT_EQ(copied[i], i % 251) << i;
    std::vector<std::vector<IndirectFilePtr>> after;
    for (const auto& [ptr, block] : t.clean) after.push_back(block->IPtrs);
    EXPECT_EQ(after, sourcePtrs);
  }
}

TEST_F(FileDataCopyTest, LeafWriterIsTheChargedIdentityUnlessItMadeTheLeaf) {
  struct Case {
    std::string name;
    std::string copier;
    std::string wantWriter;
  };
  // Writer stays empty when the charged identity is also the leaf's creator, and is set only when
  // they differ. The creator is alice in both cases, since the block is still hers.
  const std::vector<Case> cases = {
      {"the creator copies", "alice", ""},
      {"someone else copies", "bob", "bob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileTree t(16, 3);
    t.chargedTo = oxbeam1::UserOrTeamID("alice");
    // 40 bytes in blocks of 16 give leaves of 16, 16 and 8 bytes, hence the 3 child pointers
    // expected below.
    SyncedFile(t, 40);
    // Changed between the write and the copy, so that the leaves' creator and the identity charged
    // for the copy can differ.
    t.chargedTo = oxbeam1::UserOrTeamID(c.copier);
    auto r = Copy(t);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    ASSERT_EQ(r->allChildPtrs.size(), 3u);
    for (const BlockPointer& p : r->allChildPtrs) {
      EXPECT_EQ(p.Context.Creator, oxbeam1::UserOrTeamID("alice"));
      EXPECT_EQ(p.Context.Writer, oxbeam1::UserOrTeamID(c.wantWriter));
    }
    // The top of an indirect copy is a new block, so its creator is whoever copies.
    EXPECT_EQ(r->newTopPtr.Context.Creator, oxbeam1::UserOrTeamID(c.copier));
  }
}

TEST_F(FileDataCopyTest, ReadyingTheCopy) {
  testing::FakeBlockCache bcache;
  struct Case {
    std::string name;
    bool undup;
    size_t want;
  };
  // 128 bytes at 16 per leaf and 2 pointers per block give 8 leaves and 4 + 2 indirect blocks
  // below the top: 6 readied without the leaves, 14 with them.
  for (const Case& c : std::vector<Case>{{"indirect blocks only", false, 6}, {"leaves too", true, 14}}) {
    SCOPED_TRACE(c.name);
    FileTree t(16, 2);
    SyncedFile(t, 128);
    auto r = Copy(t);
    ASSERT_TRUE(r.ok());
    auto top = t.dirty.at(r->newTopPtr);
    testing::NumberingBlockOps bops;
    blockPutState bps;
    auto d = t.Data();
    auto infos = c.undup ? d->undupChildrenInCopy(ctx, bcache, bops, crypto, bps, top)
                         : d->readyNonLeafBlocksInCopy(ctx, bcache, bops, crypto, bps, top);
    ASSERT_TRUE(infos.ok()) << infos.error().Message();
    EXPECT_EQ(infos->size(), c.want);
    EXPECT_EQ(bps.blockStates.size(), c.want);
    size_t leaves = 0;
    // The comparison adds 1 for each direct block, which counts the leaves among the readied
    // blocks.
    for (const blockState& s : bps.blockStates) leaves += s.blockPtr.DirectType == BlockDirectType::Direct;
    EXPECT_EQ(leaves, c.undup ? 8u : 0u);
    // The top block, never readied itself, points at the readied blocks.
    for (const IndirectFilePtr& p : top->IPtrs) EXPECT_TRUE(p.ID.String().ends_with("eeee"));
  }

  // A direct file has nothing below its top block, so both methods succeed with no infos and put
  // nothing into `bps`.
  FileTree direct(16, 2);
  SyncedFile(direct, 5);
  testing::NumberingBlockOps bops;
  blockPutState bps;
  auto d = direct.Data();
  EXPECT_TRUE(d->undupChildrenInCopy(ctx, bcache, bops, crypto, bps, direct.Top())->empty());
  EXPECT_TRUE(d->readyNonLeafBlocksInCopy(ctx, bcache, bops, crypto, bps, direct.Top())->empty());
  EXPECT_TRUE(bps.blockStates.empty());
}

// The servers hold a leaf only under the references it was put with, and a
// copy whose leaves are readied again never puts their new references: it
// reads each leaf under the stored reference and keeps it under the new one.
TEST_F(FileDataCopyTest, ACopyReadiedAgainReadsItsLeavesUnderTheirStoredReferences) {
  struct Case {
    std::string name;
    fileData::CopiedLeaves leaves;
    bool readies;  // whether undupChildrenInCopy, reading as servers do, succeeds
  };
  const std::vector<Case> cases = {
      {"referenced", fileData::CopiedLeaves::kReferenced, false},
      {"cached for readying", fileData::CopiedLeaves::kCachedForReadying, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileTree t(16, 2);
    SyncedFile(t, 64);
    // Taken before the copy, so that it holds exactly the references the source was put with.
    const auto stored = t.clean;
    // Plays the server: a fetch succeeds only for a stored reference or a block already in
    // `dirty`. A copy's new leaf reference is in neither unless deepCopy cached the leaf under it.
    t.onGet = [&](const base::Context&, const BlockPointer& ptr) -> base::Error {
      if (stored.contains(ptr) || t.dirty.contains(ptr)) return {};
      return base::NewError("no reference " + ptr.String());
    };
    t.dirty.clear();
    // Called directly because Copy leaves the last argument at its default.
    auto r = t.Data()->deepCopy(ctx, crypto, DataVerHoles, c.leaves);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    size_t cachedLeaves = 0;
    for (const BlockPointer& p : r->allChildPtrs) {
      if (p.DirectType == BlockDirectType::Direct && t.dirty.contains(p)) ++cachedLeaves;
    }
    // 64 bytes make 4 leaves. Indirect blocks are cached in both cases, which is why the loop
    // above counts direct pointers only.
    EXPECT_EQ(cachedLeaves, c.readies ? 4u : 0u);

    testing::FakeBlockCache bcache;
    testing::NumberingBlockOps bops;
    blockPutState bps;
    auto infos = t.Data()->undupChildrenInCopy(ctx, bcache, bops, crypto, bps, t.dirty.at(r->newTopPtr));
    ASSERT_EQ(infos.ok(), c.readies) << infos.error().Message();
    // The referenced copy ends here: its first leaf fetch was refused, so there are no readied
    // leaves to read.
    if (!c.readies) continue;
    // The readied leaves hold the source's bytes.
    std::vector<uint8_t> copied;
    // Appending the leaves as they come also checks their order: they must stand in `bps` from the
    // file's start to its end, with indirect blocks skipped.
    for (const blockState& s : bps.blockStates) {
      const auto* leaf = dynamic_cast<const FileBlock*>(s.block.get());
      if (leaf != nullptr && !leaf->IsInd) copied.insert(copied.end(), leaf->Contents.begin(), leaf->Contents.end());
    }
    ASSERT_EQ(copied.size(), 64u);
    for (size_t i = 0; i < copied.size(); ++i) ASSERT_EQ(copied[i], i % 251) << i;
  }
}

TEST_F(FileDataCopyTest, UndupRefusesMoreThan4096Leaves) {
  // The last count allowed and the first one refused.
  for (int64_t leaves : {4096, 4097}) {
    SCOPED_TRACE(leaves);
    // Blocks of one byte make one leaf per byte, and 5000 pointers keep them all directly under
    // the top. With no middle blocks, the readied infos number exactly the leaves.
    FileTree t(1, 5000);
    SyncedFile(t, leaves);
    testing::FakeBlockCache bcache;
    testing::NumberingBlockOps bops;
    blockPutState bps;
    // Runs on the source tree itself, since the limit depends only on the number of leaves.
    auto infos = t.Data()->undupChildrenInCopy(ctx, bcache, bops, crypto, bps, t.Top());
    if (leaves == 4096) {
      ASSERT_TRUE(infos.ok()) << infos.error().Message();
      EXPECT_EQ(infos->size(), 4096u);
      EXPECT_EQ(bps.blockStates.size(), 4096u);
    } else {
      ASSERT_FALSE(infos.ok());
      EXPECT_EQ(infos.error().Message(), "Cannot complete CR because the file " + t.file.String() + " is too big");
      // The refusal comes before any leaf is fetched or readied, so the caller's `bps` is left
      // empty.
      EXPECT_TRUE(bps.blockStates.empty());
      EXPECT_EQ(bops.readied, 0);
    }
  }
}

}  // namespace
}  // namespace libtarn
