// The journal's wrappers of the block server, the clean block cache and the
// metadata operations, on a registry: which side answers for a folder with
// a journal, a disabled one, and none.
#include "libtarn/journal/server/journal_wrappers.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "libtarn/blocks/block_types.h"
#include "libtarn/bserver/testing/test_blocks.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/testing/values.h"
#include "libtarn/errors/errors.h"
#include "libtarn/journal/server/testing/journal_registry.h"
#include "libtarn/journal/tlf/tlf_journal.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/storage/testing/fixtures.h"
#include "tarnblock/bserver_errors.h"
#include "tarnblock/hashed_bytes.h"

namespace libtarn {
namespace {

using testing::JournalRegistryTest;

// Compares what the wrappers answer with what the server beneath them holds. Most block tests
// pause a folder's background work, which also makes its journal, so that blocks stay put until an
// explicit Flush. They then act through the configuration's own components and look past them
// through the journal server's delegate. Folders and revisions are set up per test, and the
// registry and journal server are shared through the fixture.
class JournalWrappersTest : public JournalRegistryTest {
 protected:
  // The base class must be set up before Start can use the registry. A fatal failure here keeps
  // the test body from running, so the tests use config_ and j_ without checks.
  void SetUp() override {
    JournalRegistryTest::SetUp();
    config_ = Start("a", TLFJournalBackgroundWorkPaused);
    ASSERT_NE(config_, nullptr);
    j_ = Journal(*config_);
    ASSERT_NE(j_, nullptr);
  }
  // The block server as the file system sees it, journal included. Use j_->delegateBlockServer()
  // to see only what reached the server.
  BlockServer& bserver() { return *config_->BlockServer(); }

  std::shared_ptr<Config> config_;
  // Borrowed from config_ and null until SetUp has run.
  JournalServerStandard* j_ = nullptr;
  // A folder whose journal the first lookup makes.
  const tlf::ID folder_ = *tlf::MakeRandomID(tlf::Type::Private);
  // Fifty bytes, a length the size lookup below checks against. Its first argument differs from
  // those of the other blocks here, which gives them other contents.
  const testing::TestBlock block_ = testing::MakeTestBlock(3, 50);
};

// Follows one block through three states: held by the journal, still held after a flush with no
// revision to carry it, and on the server once a revision marker follows it.
TEST_F(JournalWrappersTest, BlocksOfAFolderWithAJournalStayThereUntilFlushed) {
  EXPECT_FALSE(j_->PauseBackgroundWork(ctx_, folder_, nullptr));  // makes the journal, paused
  // Without a journal the put would go to the server and the checks below would be about the wrong
  // side.
  ASSERT_TRUE(j_->hasTLFJournal(folder_));
  // An error converts to true, so ASSERT_FALSE on a call that returns base::Error means that it
  // succeeded.
  ASSERT_FALSE(bserver().Put(ctx_, folder_, block_.id, testing::Ref(1, 0), block_.buf, testing::Half(1)));

  EXPECT_TRUE(*bserver().IsUnflushed(ctx_, folder_, block_.id));
  base::Result<StoredBlock> got = bserver().Get(ctx_, folder_, block_.id, testing::Ref(1, 0));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->buf, block_.buf);
  auto* journaled = dynamic_cast<journalBlockServer*>(&bserver());
  ASSERT_NE(journaled, nullptr);
  // A missing size would turn into 0 here and fail against 50.
  EXPECT_EQ(journaled->getBlockSizeFromJournal(folder_, block_.id)->value_or(0), 50u);
  const testing::TestBlock other = testing::MakeTestBlock(4, 10);
  EXPECT_FALSE(journaled->getBlockFromJournal(folder_, other.id)->has_value());
  // Neither side has this block, so the lookup runs through the journal to the delegate and ends
  // in the delegate's error.
  base::Result<StoredBlock> missing = bserver().Get(ctx_, folder_, other.id, testing::Ref(1, 0));
  ASSERT_FALSE(missing.ok()) << "the delegate answers for blocks the journal lacks";
  JournalServerStandard& server = *j_;
  // Shows that the Get above was answered by the journal: the server has not seen the block.
  EXPECT_FALSE(server.delegateBlockServer()->Get(ctx_, folder_, block_.id, testing::Ref(1, 0)).ok());

  // A reference addition never goes into the journal.
  base::Error added = bserver().AddBlockReference(ctx_, folder_, block_.id, testing::Ref(1, 5));
  // The block is in the journal at this moment, and still the answer is that it does not exist.
  const auto* nonExistent = base::errorAs<tarnblock::BServerErrorBlockNonExistent>(added);
  ASSERT_NE(nonExistent, nullptr) << added.Message();
  EXPECT_EQ(nonExistent->Msg, "");

  // It waits for a revision that names it.
  ASSERT_FALSE(j_->Flush(ctx_, folder_));
  // The flush succeeded yet moved nothing: a block with no revision after it stays in the journal.
  EXPECT_TRUE(*bserver().IsUnflushed(ctx_, folder_, block_.id));
  // Puts a marker for revision 1 behind the block, which lets the next flush take it.
  ASSERT_FALSE(j_->getTLFJournal(folder_, nullptr)->markRevisionForTest(ctx_, tarnmd::Revision{1}));
  ASSERT_FALSE(j_->Flush(ctx_, folder_));
  EXPECT_FALSE(*bserver().IsUnflushed(ctx_, folder_, block_.id));
  base::Result<StoredBlock> onServer = server.delegateBlockServer()->Get(ctx_, folder_, block_.id, testing::Ref(1, 0));
  ASSERT_TRUE(onServer.ok()) << onServer.error().Message();
  EXPECT_EQ(onServer->buf, block_.buf);
}

// Bytes this process hashed go into the journal as a plain put's do, with
// every check but the hash: a bad reference is still refused, with the plain
// put's error, and stores nothing.
TEST_F(JournalWrappersTest, AHashedPutIsJournaledWithItsReferenceChecked) {
  EXPECT_FALSE(j_->PauseBackgroundWork(ctx_, folder_, nullptr));
  const tarnblock::HashedBytes hashed = *tarnblock::HashedBytes::Hash(block_.buf);
  // Both ways of putting must name the same block, or the comparison of their errors below would
  // prove nothing.
  ASSERT_EQ(hashed.id(), block_.id);
  tarnblock::Context noCreator = testing::Ref(1, 0);
  // A reference without a creator is what both puts must refuse.
  noCreator.Creator = {};
  base::Error refused = bserver().PutHashed(ctx_, folder_, hashed, noCreator, testing::Half(1));
  ASSERT_TRUE(refused);
  // The plain put is refused as well, so after this line two attempts have failed and the journal
  // must still be empty of the block.
  EXPECT_EQ(refused.Message(),
            bserver().Put(ctx_, folder_, block_.id, noCreator, block_.buf, testing::Half(1)).Message());
  auto* journaled = dynamic_cast<journalBlockServer*>(&bserver());
  ASSERT_NE(journaled, nullptr);
  EXPECT_FALSE(journaled->getBlockFromJournal(folder_, block_.id)->has_value());

  // The same bytes with a whole reference go in, so the refusals left nothing behind that blocks a
  // later put.
  ASSERT_FALSE(bserver().PutHashed(ctx_, folder_, hashed, testing::Ref(1, 0), testing::Half(1)));
  EXPECT_TRUE(*bserver().IsUnflushed(ctx_, folder_, block_.id));
  base::Result<StoredBlock> got = bserver().Get(ctx_, folder_, block_.id, testing::Ref(1, 0));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->buf, block_.buf);
  EXPECT_FALSE(j_->delegateBlockServer()->Get(ctx_, folder_, block_.id, testing::Ref(1, 0)).ok());
}

// A sync's hashed puts as one batch: into the journal with an answer each,
// in order, and to the server at the flush; past a disabled journal, to the
// server at once.
TEST_F(JournalWrappersTest, ABatchOfHashedPutsGoesWhereItsPutsWouldGo) {
  // Each entry of the batch points at this half, so it has to outlive the puts.
  const tarncrypto::BlockCryptKeyServerHalf half = testing::Half(1);
  tarnblock::Context noCreator = testing::Ref(1, 0);
  noCreator.Creator = {};
  BlockServer& server = *j_->delegateBlockServer();
  // The same batch runs against a live journal and a disabled one. Just the way to the server
  // differs, so the final checks are shared.
  for (bool disabled : {false, true}) {
    SCOPED_TRACE(disabled ? "a disabled journal" : "a journal");
    // Blocks of their own: the server keeps each block for one folder.
    std::vector<tarnblock::HashedBytes> blocks;
    for (uint8_t i = 0; i < 3; ++i) {
      // The first round uses 10, 11 and 12, the second 13, 14 and 15, so no block occurs in both
      // folders.
      blocks.push_back(*tarnblock::HashedBytes::Hash(testing::MakeTestBlock(10 + i + (disabled ? 3 : 0)).buf));
    }
    std::vector<HashedBlockPut> puts;
    // The entries keep pointers into the vector of blocks, which must therefore be complete before
    // this loop: growing it later could move the elements.
    for (const tarnblock::HashedBytes& b : blocks) puts.push_back({&b, testing::Ref(1, 0), &half});
    // The bad reference sits in the middle, so the test sees that a refusal neither stops the put
    // after it nor shifts the answers.
    puts[1].context = noCreator;
    const tlf::ID folder = *tlf::MakeRandomID(tlf::Type::Private);
    EXPECT_FALSE(j_->PauseBackgroundWork(ctx_, folder, nullptr));
    if (disabled) {
      ASSERT_TRUE(*j_->Disable(ctx_, folder));
    }
    std::optional<std::vector<base::Error>> answers = bserver().PutHashedBatch(ctx_, folder, puts);
    // A disabled journal still gives answers; an empty optional is kept for a folder that has no
    // journal at all.
    ASSERT_TRUE(answers.has_value());
    ASSERT_EQ(answers->size(), 3u);
    EXPECT_FALSE((*answers)[0]) << (*answers)[0].Message();
    // The expected error comes from a single put of the same block, which is refused too and so
    // stores nothing.
    EXPECT_EQ((*answers)[1].Message(), bserver().PutHashed(ctx_, folder, blocks[1], noCreator, half).Message());
    EXPECT_FALSE((*answers)[2]) << (*answers)[2].Message();
    for (size_t i : {size_t{0}, size_t{2}}) {
      // Past a disabled journal the blocks are on the server already, and IsUnflushed would return
      // an error there.
      if (!disabled) {
        EXPECT_TRUE(*bserver().IsUnflushed(ctx_, folder, blocks[i].id()));
        EXPECT_FALSE(server.Get(ctx_, folder, blocks[i].id(), testing::Ref(1, 0)).ok());
      }
    }
    if (!disabled) {
      // Without this marker the flush would succeed and leave the blocks where they are.
      ASSERT_FALSE(j_->getTLFJournal(folder, nullptr)->markRevisionForTest(ctx_, tarnmd::Revision{1}));
      ASSERT_FALSE(j_->Flush(ctx_, folder));
    }
    for (size_t i : {size_t{0}, size_t{2}}) {
      base::Result<StoredBlock> got = server.Get(ctx_, folder, blocks[i].id(), testing::Ref(1, 0));
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(got->buf, blocks[i].bytes());
    }
    // The refused block reached the server by neither way, not even with the flush of its
    // neighbours.
    EXPECT_FALSE(server.Get(ctx_, folder, blocks[1].id(), testing::Ref(1, 0)).ok());
  }
}

// Put and Get turn to the server when the journal is disabled, while IsUnflushed reports the
// disabled journal as an error.
TEST_F(JournalWrappersTest, ADisabledJournalIsPassedBy) {
  EXPECT_FALSE(j_->PauseBackgroundWork(ctx_, folder_, nullptr));
  ASSERT_TRUE(*j_->Disable(ctx_, folder_));
  ASSERT_FALSE(bserver().Put(ctx_, folder_, block_.id, testing::Ref(1, 0), block_.buf, testing::Half(1)));
  EXPECT_TRUE(j_->delegateBlockServer()->Get(ctx_, folder_, block_.id, testing::Ref(1, 0)).ok())
      << "the put went to the server";
  base::Result<bool> unflushed = bserver().IsUnflushed(ctx_, folder_, block_.id);
  ASSERT_FALSE(unflushed.ok());
  EXPECT_EQ(unflushed.error().Message(), "tlfJournal is disabled");
  // The block comes back although the journal never took it, so this read was the delegate's.
  base::Result<StoredBlock> got = bserver().Get(ctx_, folder_, block_.id, testing::Ref(1, 0));
  ASSERT_TRUE(got.ok()) << got.error().Message();
}

TEST_F(JournalWrappersTest, TheCleanCacheKnowsNoPointersOfAFolderWithAJournal) {
  // The cast also proves that the registry installed the wrapper as the configuration's clean
  // cache.
  auto cache = std::dynamic_pointer_cast<journalBlockCache>(config_->BlockCache());
  ASSERT_NE(cache, nullptr);
  EXPECT_FALSE(j_->PauseBackgroundWork(ctx_, folder_, nullptr));
  FileBlock block;
  block.Contents = {1, 2, 3};
  base::Result<BlockPointer> known = cache->CheckForKnownPtr(folder_, block);
  ASSERT_TRUE(known.ok());
  // Not knowing a pointer is a success with a default pointer, not an error.
  EXPECT_EQ(*known, BlockPointer());
}

// The dirty cache closes only when neither side holds anything dirty, and
// once closed it turns away writes to folders with a journal and without.
TEST_F(JournalWrappersTest, TheDirtyCacheClosesOnlyWhenBothSidesAreClean) {
  ASSERT_FALSE(j_->PauseBackgroundWork(ctx_, folder_, nullptr));
  const tlf::ID plain = *tlf::MakeRandomID(tlf::Type::Private);
  DirtyBlockCache& dirty = *config_->DirtyBlockCache();
  // Dirties one side at a time, so each refusal to close is owed to that side alone.
  for (const tlf::ID& f : {folder_, plain}) {
    SCOPED_TRACE(j_->hasTLFJournal(f) ? "the journal's side" : "the server's side");
    dirty.UpdateUnsyncedBytes(f, 5, false);
    EXPECT_FALSE(dirty.CloseIfClean());
    // Takes back the 5 bytes. Left in place, they would make the next round's refusal, and the
    // close after the loop, depend on this side.
    dirty.UpdateUnsyncedBytes(f, -5, false);
  }
  // Had the calls above made a journal for this folder, both rounds would have tried the same
  // side.
  ASSERT_FALSE(j_->hasTLFJournal(plain));
  ASSERT_TRUE(dirty.CloseIfClean());
  for (const tlf::ID& f : {folder_, plain}) {
    // After the close both entrances for writers are shut on both sides, with the same error type.
    EXPECT_TRUE(base::isType<ShutdownHappenedError>(
        dirty.Put(f, testing::PointerTo(9), "master", std::make_shared<FileBlock>())));
    EXPECT_TRUE(base::isType<ShutdownHappenedError>(dirty.RequestPermissionToDirty(ctx_, f, 1).error()));
  }
}

TEST_F(JournalWrappersTest, RangesJoinTheServersRevisionsToTheJournals) {
  const tlf::ID id = WriteFile(*config_, "e", {});
  // Waits until the first file's revisions are on the server. They form the server's part of the
  // ranges below.
  ASSERT_FALSE(j_->Wait(ctx_, id));
  // Paused from here on, the journal keeps the revisions of the next two files.
  EXPECT_FALSE(j_->PauseBackgroundWork(ctx_, id, nullptr));
  WriteFile(*config_, "f", {1, 2});
  WriteFile(*config_, "g", {3});
  base::Result<TLFJournalStatus> status = j_->JournalStatus(id);
  ASSERT_TRUE(status.ok());
  const int64_t first = status->RevisionStart;
  const int64_t last = status->RevisionEnd;
  // At least one revision is on the server, and with the next check at least two are in the
  // journal, so each case below covers a range that is not empty.
  ASSERT_GT(first, 1);
  ASSERT_GT(last, first);
  MDOps& ops = *config_->MDOps();

  struct Case {
    const char* name;
    int64_t start, stop;
    int64_t wantFirst, wantLast;
  };
  // With first 4 and last 5, say, the cases ask for 1 to 5, 4 to 10 and 1 to 3, and expect 5, 2
  // and 3 revisions. The second asks past the end on purpose: the range is cut, not refused.
  const Case cases[] = {
      {"server part and journal part", 1, last, 1, last},
      {"journal part only", first, last + 5, first, last},
      {"server part only", 1, first - 1, 1, first - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<std::vector<ImmutableRootMetadataPtr>> range =
        ops.GetRange(ctx_, id, tarnmd::Revision{c.start}, tarnmd::Revision{c.stop});
    ASSERT_TRUE(range.ok()) << range.error().Message();
    ASSERT_EQ(range->size(), static_cast<size_t>(c.wantLast - c.wantFirst + 1));
    for (size_t i = 0; i < range->size(); ++i) {
      const int64_t rev = c.wantFirst + static_cast<int64_t>(i);
      EXPECT_EQ(Number((*range)[i]->md().Revision()), rev);
      // Tells which side a revision came from: those below the journal's first were on the server
      // already.
      EXPECT_EQ((*range)[i]->putToServer(), rev < first) << rev;
    }
  }

  // Asked by ID and by handle, the head is the journal's last revision, although the server's own
  // head is older.
  base::Result<ImmutableRootMetadataPtr> head = ops.GetForTLF(ctx_, id);
  ASSERT_TRUE(head.ok()) << head.error().Message();
  EXPECT_EQ(Number((*head)->md().Revision()), last);
  EXPECT_FALSE((*head)->putToServer());
  base::Result<MDForHandle> byHandle = ops.GetForHandle(ctx_, *Handle(*config_), MergeStatus::Merged);
  ASSERT_TRUE(byHandle.ok()) << byHandle.error().Message();
  EXPECT_EQ(byHandle->id, id);
  EXPECT_EQ(Number(byHandle->md->md().Revision()), last);
  base::Result<ImmutableRootMetadataPtr> unmerged = ops.GetUnmergedForTLF(ctx_, id, NullBranchID);
  ASSERT_TRUE(unmerged.ok()) << unmerged.error().Message();
  EXPECT_EQ(*unmerged, nullptr) << "the journal is on the master branch";

  // The delegate alone answers once the journal is flushed.
  ASSERT_FALSE(j_->Flush(ctx_, id));
  base::Result<std::vector<ImmutableRootMetadataPtr>> all =
      ops.GetRange(ctx_, id, tarnmd::Revision{1}, tarnmd::Revision{last});
  ASSERT_TRUE(all.ok()) << all.error().Message();
  // The range starts at 1, so its length equals the last revision number when none is missing or
  // doubled.
  ASSERT_EQ(all->size(), static_cast<size_t>(last));
  // The same revision was unflushed when read as the head above; now it comes from the server.
  EXPECT_TRUE(all->back()->putToServer());
}

}  // namespace
}  // namespace libtarn
