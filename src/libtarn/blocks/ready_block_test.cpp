/*
 * Runs ReadyBlock against a scripted cache and scripted block operations, then checks the pointer
 * and sizes it returns. The fixture fixes what encryption replies, so a difference between cases
 * comes from the block, the cache's answer or the charged identity. Where the result depends on
 * when a hash is taken, a real BlockCacheStandard replaces the fake and ReadyBlock is called
 * directly. The scripts and call counts live in the fakes' `calls`, which the cases within a test
 * share and clear where a count must start at zero.
 */
#include "libtarn/blocks/ready_block.h"

#include <gtest/gtest.h>

#include "libtarn/blocks/block_cache_standard.h"
#include "libtarn/blocks/testing/block_fixtures.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/data/testing/values.h"
#include "tarnblock/hashed_bytes.h"
#include "tarncodec/codec.h"
#include "tarnhash/hash.h"

namespace libtarn {
namespace {

using testing::FakeBlockCache;
using testing::FakeBlockOps;
using testing::FakeKeyMetadata;

class ReadyBlockTest : public ::testing::Test {
 protected:
  ReadyBlockTest() {
    // Differs from the fake's default of 1, so a pointer with generation 7 must have taken it from
    // this metadata.
    kmd.keyGen = 7;
    ReadiedBlock readied;
    readied.id = testing::BlockIDOf(42);
    readied.plainSize = 11;
    // The 30 encoded bytes differ from the plain size of 11, so a mix-up of EncodedSize and
    // plainSize would show.
    readied.readyBlockData.buf = tarnblock::HashedBytes::Hash(base::Bytes(30, 1)).value();
    bops.calls.Reply("Ready", readied);
  }

  // Goes through the fake cache; a test that needs real lookups has to call ReadyBlock with its
  // own.
  base::Result<ReadyBlockResult> Ready(const Block& block) {
    return ReadyBlock(base::Context::Background(), bcache, bops, crypto, kmd, block, me, oxbeam1::BlockType{1});
  }

  FakeBlockCache bcache;
  FakeBlockOps bops;
  CryptoCommon crypto{tarncodec::NewCodecMsgpack()};
  FakeKeyMetadata kmd;
  const oxbeam1::UserOrTeamID me{"me"};
};

// An indirect block with a single child. The child's type, not the block's own, decides the data
// version: a Direct child gives DataVerBasic, an Indirect one DataVerMultiLevel.
std::shared_ptr<FileBlock> IndirectOf(BlockDirectType childType) {
  auto b = NewFileBlock();
  b->IsInd = true;
  IndirectFilePtr p;
  p.ID = testing::BlockIDOf(1);
  p.DirectType = childType;
  b->IPtrs.push_back(p);
  return b;
}

// With no known pointer scripted, each block gets the ID from encryption, and the charged identity
// becomes its Creator.
TEST_F(ReadyBlockTest, NewPointers) {
  auto dirBlock = NewDirBlock();
  struct Case {
    std::string name;
    std::shared_ptr<Block> block;
    BlockDirectType directType;
    DataVer dataVer;
    // Lookups expected in the cache: only a direct file block is looked up, so the other kinds
    // expect 0.
    size_t knownLookups;
  };
  const std::vector<Case> cases = {
      {"direct file block", NewFileBlock(), BlockDirectType::Direct, DataVerBasic, 1},
      {"directory block", dirBlock, BlockDirectType::Direct, DataVerBasic, 0},
      {"indirect over leaves", IndirectOf(BlockDirectType::Direct), BlockDirectType::Indirect, DataVerBasic, 0},
      {"indirect over indirect", IndirectOf(BlockDirectType::Indirect), BlockDirectType::Indirect,
       DataVerMultiLevel, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counts add up across cases otherwise, and the directory block would see the file block's
    // lookup.
    bcache.calls.Clear();
    auto r = Ready(*c.block);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->info.ID, testing::BlockIDOf(42));
    EXPECT_EQ(r->info.KeyGen, 7);
    EXPECT_EQ(r->info.DataVer, c.dataVer);
    EXPECT_EQ(r->info.DirectType, c.directType);
    EXPECT_EQ(r->info.Context.Creator, me);
    // A new block sets only the Creator; Writer and the reference nonce keep their defaults, which
    // marks the pointer as the block's first reference.
    EXPECT_TRUE(r->info.Context.Writer.IsNil());
    EXPECT_TRUE(r->info.Context.IsFirstRef());
    EXPECT_EQ(r->info.Context.BlockType, oxbeam1::BlockType{1});
    EXPECT_EQ(r->info.EncodedSize, 30u);
    EXPECT_EQ(r->plainSize, 11);
    EXPECT_EQ(r->readyBlockData.buf.size(), 30u);
    EXPECT_EQ(bcache.calls.Count("CheckForKnownPtr"), c.knownLookups);
  }
}

// A valid pointer from the lookup wins over the readied ID 42: the result is another reference to
// the block already there.
TEST_F(ReadyBlockTest, KnownBlockKeepsItsIDWithAFreshNonce) {
  struct Case {
    std::string name;
    oxbeam1::UserOrTeamID creator;
    // Writer is filled in only when it differs from the Creator: "me" charged for a block of
    // "other" is recorded, "me" charged for its own block leaves it nil.
    oxbeam1::UserOrTeamID wantWriter;
  };
  const std::vector<Case> cases = {
      {"made by someone else", oxbeam1::UserOrTeamID("other"), oxbeam1::UserOrTeamID("me")},
      {"made by the charged identity", oxbeam1::UserOrTeamID("me"), oxbeam1::UserOrTeamID()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockPointer known = testing::FullPointer(5);
    known.Context.Creator = c.creator;
    bcache.calls.Reply("CheckForKnownPtr", known);
    auto r = Ready(*NewFileBlock());
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->info.ID, known.ID);
    // The key generation stays the known block's, not the metadata's 7, since the stored block was
    // encrypted under its own.
    EXPECT_EQ(r->info.KeyGen, known.KeyGen);
    EXPECT_EQ(r->info.DataVer, known.DataVer);
    EXPECT_EQ(r->info.Context.Creator, c.creator);
    EXPECT_EQ(r->info.Context.BlockType, known.Context.BlockType);
    EXPECT_EQ(r->info.Context.Writer, c.wantWriter);
    // Were the nonce kept, this reference could not be told from the one the known pointer stands
    // for.
    EXPECT_NE(r->info.Context.RefNonce, known.Context.RefNonce);
    EXPECT_FALSE(r->info.Context.IsFirstRef());
    EXPECT_EQ(r->info.DirectType, BlockDirectType::Direct);
    EXPECT_EQ(r->info.EncodedSize, 30u) << "the size of the block readied anyway";
    EXPECT_EQ(bops.calls.Count("Ready"), 1u);
    // Resets the count for the next case; the scripted Ready reply has to survive this, as that
    // case expects 30 bytes again.
    bops.calls.Clear();
  }
}

// A dirty block changes in place after a hash was taken of it, by a sync that
// failed say. Readied again, it must be known by the contents it has now:
// under the old hash it would pass for another block with those contents,
// and once put that block would read as this one.
TEST_F(ReadyBlockTest, ABlockChangedSinceAnEarlierHashIsKnownByItsContents) {
  struct Case {
    std::string name;
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"an empty block written into", "", "bytes of the first write"},
      {"one byte changed", "abcdefgh", "abcdefgH"},
  };
  auto fileOf = [](const std::string& contents) {
    auto b = NewFileBlock();
    b->Contents.assign(contents.begin(), contents.end());
    return b;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cache for each case, so that blocks put by the case before cannot answer a lookup.
    BlockCacheStandard cache(10, 1 << 20);
    // Another file's block already holds the old contents.
    BlockPointer other = testing::FullPointer(5);
    // The zero nonce makes this the block's first reference, as a newly put block would have.
    other.Context.RefNonce = tarnblock::ZeroRefNonce;
    std::shared_ptr<FileBlock> written = fileOf(c.before);
    (void)written->GetHash();  // readied when it was written
    ASSERT_FALSE(cache.Put(other, kmd.TlfID(), written, BlockCacheLifetime::Transient));

    std::shared_ptr<FileBlock> dirty = fileOf(c.before);
    (void)dirty->GetHash();
    // Writes to Contents directly, so the hash taken above stays cached in the block and is now
    // that of the old contents. ReadyBlock has to drop it before the lookup.
    dirty->Contents.assign(c.after.begin(), c.after.end());
    auto r = ReadyBlock(base::Context::Background(), cache, bops, crypto, kmd, *dirty, me, oxbeam1::BlockType{1});
    ASSERT_TRUE(r.ok()) << r.error().Message();
    // Looked up under the stale hash, "abcdefgH" would match the block holding "abcdefgh" and come
    // back with other's ID instead of 42.
    EXPECT_EQ(r->info.ID, testing::BlockIDOf(42)) << "taken for the other block";
    // The finished sync caches what it put.
    ASSERT_FALSE(cache.Put(r->info, kmd.TlfID(), dirty, BlockCacheLifetime::Transient));
    // Both contents must now lead to their own block: the old to `other`, the new to 42. The
    // probes are fresh blocks with no hash taken, so each is looked up by what it holds.
    EXPECT_EQ(cache.CheckForKnownPtr(kmd.TlfID(), *fileOf(c.before))->ID, other.ID);
    EXPECT_EQ(cache.CheckForKnownPtr(kmd.TlfID(), *fileOf(c.after))->ID, testing::BlockIDOf(42));
  }
}

// The contents are hashed only for the cache's lookup: a cache that looks up
// nothing (a journaled folder's) leaves the block unhashed, since the
// encryption's ID is the one hash its put needs.
TEST_F(ReadyBlockTest, AFileBlockIsHashedOnlyWhenTheCacheLooksItUp) {
  auto file = NewFileBlock();
  file->Contents.assign(64, 3);
  (void)file->GetHash();  // by an earlier sync
  // Makes the cached hash stale: the block now holds one 4 and 63 bytes of 3.
  file->Contents[0] = 4;
  // The fake answers without hashing the block, standing in for a cache that looks nothing up.
  bcache.calls.Reply("CheckForKnownPtr", BlockPointer{});
  ASSERT_TRUE(Ready(*file).ok());
  // No hash at all shows that the stale one was dropped and that nothing took a new one.
  EXPECT_FALSE(file->HasCachedHash());

  BlockCacheStandard looking(10, 1 << 20);
  auto r = ReadyBlock(base::Context::Background(), looking, bops, crypto, kmd, *file, me, oxbeam1::BlockType{1});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_TRUE(file->HasCachedHash());
  // Compared with a hash computed here from the bytes, since GetHash alone could hand back a stale
  // cached value.
  EXPECT_EQ(file->GetHash(), tarnhash::DoRawDefaultHash(file->Contents).first);
}

// Also pins the order of the steps: a refused directory block or a failed lookup ends before
// encryption, a data version error comes after it.
TEST_F(ReadyBlockTest, Failures) {
  auto indirectDir = NewDirBlock();
  indirectDir->IsInd = true;
  auto r = Ready(*indirectDir);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "Indirect directory blocks aren't supported yet");
  EXPECT_EQ(bops.calls.Count("Ready"), 0u);

  // One child of each type, so no single data version fits the block. Being indirect, it skips the
  // lookup and fails only once Ready has run, which gives the count of 1 below.
  auto mixed = IndirectOf(BlockDirectType::Direct);
  mixed->IPtrs.push_back(mixed->IPtrs[0]);
  mixed->IPtrs[1].DirectType = BlockDirectType::Indirect;
  EXPECT_EQ(Ready(*mixed).error().Message(), "Mixed data versions among indirect pointers");

  bcache.calls.FailWith("CheckForKnownPtr", base::NewError("cache down"));
  EXPECT_EQ(Ready(*NewFileBlock()).error().Message(), "cache down");
  EXPECT_EQ(bops.calls.Count("Ready"), 1u) << "only the mixed block got that far";

  // A directory block, because the cache lookup is still scripted to fail and a file block would
  // stop there.
  bops.calls.FailWith("Ready", base::NewError("no key"));
  EXPECT_EQ(Ready(*NewDirBlock()).error().Message(), "no key");
}

}  // namespace
}  // namespace libtarn
