/*
 * Runs BlockOpsStandard against the server, cache and keys of one test config. A block is readied,
 * placed on the server by hand under the ID that Ready returned, then read back with Get or
 * measured with GetEncodedSize. The recorders on the server and the keys count calls by name and
 * can be scripted to fail, so a test can tell an answer from the cache or the journal from one
 * fetched from the server. The fixture starts the ops object before each test body; Get depends on
 * that, while Ready works even after Shutdown.
 */
#include "libtarn/blocks/block_ops_standard.h"

#include <gtest/gtest.h>

#include "libtarn/blocks/testing/block_ops_fixture.h"
#include "libtarn/blocks/testing/fake_journal_block_server.h"
#include "tarnblock/bserver_errors.h"

namespace libtarn {
namespace {

using testing::DirectFile;
using testing::FakeJournalBlockServer;
using testing::TestPtr;

class BlockOpsTest : public ::testing::Test {
 protected:
  BlockOpsTest() { ops_->Start(); }

  // Readies the block and stores it on the server at a first-reference pointer.
  BlockPointer Stored(const Block& block) {
    ReadiedBlock r = *ops_->Ready(ctx_, *kmd_, block);
    BlockPointer p = TestPtr();
    // The test pointer's own ID is replaced by the one Ready computed, since the server entry is
    // stored under that ID and a read looks it up there.
    p.ID = r.id;
    config_.server->Store(r.id, StoredBlock{r.readyBlockData.buf.bytes(), r.readyBlockData.serverHalf});
    return p;
  }

  base::Context ctx_ = base::Context::Background();
  testing::TestBlockConfig config_;
  // Must stay below config_: its initializer takes config_, and members are destroyed in reverse,
  // so the ops object also goes first.
  std::unique_ptr<BlockOpsStandard> ops_ = std::make_unique<BlockOpsStandard>(config_, 2, 1);
  std::shared_ptr<testing::FakeKeyMetadata> kmd_ = std::make_shared<testing::FakeKeyMetadata>();
};

TEST_F(BlockOpsTest, ReadyThenGetRoundTrips) {
  auto file = DirectFile(100, 6);
  ReadiedBlock a = *ops_->Ready(ctx_, *kmd_, *file);
  ReadiedBlock b = *ops_->Ready(ctx_, *kmd_, *file);
  EXPECT_NE(a.id, b.id);  // A fresh server half each time.
  // Ready records the encoded size on the block itself, even though it accepts it as const.
  EXPECT_EQ(file->GetEncodedSize(), b.readyBlockData.buf.size());
  EXPECT_GT(a.plainSize, 100);

  BlockPointer p = TestPtr();
  p.ID = a.id;
  config_.server->Store(a.id, StoredBlock{a.readyBlockData.buf.bytes(), a.readyBlockData.serverHalf});
  FileBlock got;
  ASSERT_TRUE(ops_->Get(ctx_, kmd_, p, got, BlockCacheLifetime::Transient).ok());
  EXPECT_EQ(got.Contents, file->Contents);
  EXPECT_EQ(got.GetEncodedSize(), a.readyBlockData.buf.size());
  EXPECT_TRUE(config_.cache->Get(p).ok());
}

TEST_F(BlockOpsTest, ReadyFailuresReturnNothing) {
  config_.keys->calls.FailWith("GetTLFCryptKeyForEncryption", base::NewError("no key"));
  auto file = DirectFile(3);
  base::Result<ReadiedBlock> r = ops_->Ready(ctx_, *kmd_, *file);
  EXPECT_EQ(r.error().Message(), "no key");
  // The Result holds a value beside its error, so the value can be inspected after a failure; it
  // must be empty, and the block's encoded size must stay 0.
  EXPECT_TRUE(r->readyBlockData.buf.empty());
  EXPECT_EQ(r->plainSize, 0);
  EXPECT_EQ(file->GetEncodedSize(), 0u);
}

TEST_F(BlockOpsTest, TheJournalPathBypassesTheCaches) {
  auto journal = std::make_shared<FakeJournalBlockServer>(config_.server);
  ReadiedBlock r = *ops_->Ready(ctx_, *kmd_, *DirectFile(20, 3));
  BlockPointer p = TestPtr();
  p.ID = r.id;
  // The block goes into the journal alone and never into the wrapped server, so a successful Get
  // can have read it from nowhere else.
  journal->journal[p.ID] = StoredBlock{r.readyBlockData.buf.bytes(), r.readyBlockData.serverHalf};
  // The same keys, with the journal's wrapper as the block server.
  struct JournalConfig : testing::TestBlockConfig {
    std::shared_ptr<libtarn::BlockServer> jbs;
    std::shared_ptr<libtarn::BlockServer> BlockServer() const override { return jbs; }
  } jconfig;
  jconfig.jbs = journal;
  // The block was encrypted with the keys of config_, so the second config needs the same ones to
  // decrypt it.
  jconfig.keys = config_.keys;
  BlockOpsStandard ops(jconfig, 1, 0);
  ops.Start();
  FileBlock got;
  // Even a Permanent lifetime must leave the cache without the block when the journal answers.
  ASSERT_TRUE(ops.Get(ctx_, kmd_, p, got, BlockCacheLifetime::Permanent).ok());
  EXPECT_EQ(got.Contents, std::vector<uint8_t>(20, 3));
  EXPECT_FALSE(jconfig.cache->Get(p).ok());
  EXPECT_EQ(*ops.GetEncodedSize(ctx_, kmd_, p), r.readyBlockData.buf.size());
  EXPECT_EQ(config_.server->calls.Count("Get"), 0u);
}

TEST_F(BlockOpsTest, EncodedSizeWithABareCommonBlockTarget) {
  auto dir = std::make_shared<DirBlock>();
  BlockPointer p = Stored(*dir);
  base::Result<uint32_t> size = ops_->GetEncodedSize(ctx_, kmd_, p);
  ASSERT_TRUE(size.ok()) << size.error().Message();
  EXPECT_EQ(*size, dir->GetEncodedSize());
  EXPECT_FALSE(config_.cache->Get(p).ok());  // A bare common block is never cached.
  EXPECT_EQ(config_.server->calls.Count("Get"), 1u);

  ASSERT_TRUE(config_.cache->Put(p, kmd_->TlfID(), dir, BlockCacheLifetime::Transient).ok());
  EXPECT_EQ(*ops_->GetEncodedSize(ctx_, kmd_, p), dir->GetEncodedSize());
  EXPECT_EQ(config_.server->calls.Count("Get"), 1u);  // Answered from the clean cache.
}

TEST_F(BlockOpsTest, DeleteGroupsContextsPerIdInOrder) {
  BlockPointer a = TestPtr(), b = TestPtr();
  // Same block ID as a but another nonce: three pointers make two map entries, and a's entry lists
  // its two contexts in input order.
  BlockPointer a2 = a;
  a2.Context.RefNonce = *tarnblock::MakeRefNonce();
  tarnblock::ContextMap m = contextMapOf({a, b, a2});
  ASSERT_EQ(m.size(), 2u);
  ASSERT_EQ(m[a.ID].size(), 2u);
  EXPECT_EQ(m[a.ID][0], a.Context);
  EXPECT_EQ(m[a.ID][1], a2.Context);
  EXPECT_TRUE(ops_->Delete(ctx_, kmd_->TlfID(), {a, b, a2}).ok());
  EXPECT_EQ(config_.server->calls.Count("RemoveBlockReferences(" + kmd_->TlfID().String() + " 2)"), 1u);
  EXPECT_TRUE(ops_->Archive(ctx_, kmd_->TlfID(), {a}).ok());
  EXPECT_EQ(config_.server->calls.Count("ArchiveBlockReferences"), 1u);
}

TEST_F(BlockOpsTest, ServerErrorsPassThroughAndShutdownGivesEof) {
  config_.server->calls.FailWith("Get", tarnblock::BServerErrorBadRequest());
  FileBlock got;
  EXPECT_TRUE(base::isType<tarnblock::BServerErrorBadRequest>(
      ops_->Get(ctx_, kmd_, TestPtr(), got, BlockCacheLifetime::Transient)));
  ops_->Shutdown();
  EXPECT_EQ(ops_->Get(ctx_, kmd_, TestPtr(), got, BlockCacheLifetime::Transient), base::EndOfStream());
  // Readying needs nothing that Shutdown stops.
  EXPECT_TRUE(ops_->Ready(ctx_, *kmd_, *DirectFile(1)).ok());
}

}  // namespace
}  // namespace libtarn
