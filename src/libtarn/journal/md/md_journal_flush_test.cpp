/*
 * Exercises how revisions leave an mdJournal, with an in-memory metadata server to receive the
 * flushed ones: by flushing, by a removal that is cut short, and by clearing a branch. The flush
 * tests put revisions, read the oldest with getNextEntryToFlush, and hand its ID and signed record
 * back to removeFlushedEntry. The fixture keeps the journal's folder on disk, so Reopen acts as a
 * restart, and tests that loop wipe the folder before each round. The last test covers the local
 * squash mark, which lives in the journal's entries.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ioutil/fs.h"
#include "ioutil/testing/file_faults.h"
#include "ioutil/write_file.h"
#include "libtarn/journal/md/md_journal.h"
#include "libtarn/journal/md/testing/md_journal_fixture.h"
#include "libtarn/md/md_cache_standard.h"
#include "libtarn/mdserver/mdserver_memory.h"

namespace libtarn {
namespace {

using testing::NextRevision;
using testing::NextUnmerged;
using testing::SignedRevision;

class MDJournalFlushTest : public testing::MDJournalFixture {
 protected:
  void SetUp() override {
    MDJournalFixture::SetUp();
    server_ = *NewMDServerMemory(std::make_shared<testing::TestLocalConfig>(laptop_.Session(), clock_, checker_));
    auto head = server_->GetForHandle(ctx_, Handle(), MergeStatus::Merged);
    ASSERT_TRUE(head.ok()) << head.error().Message();
    // The ID comes from the server, so the getMdID lookups in the tests ask for a folder it knows.
    folder_ = head->id;
    Reopen();
  }
  void TearDown() override {
    // The server was built on the fixture's session, clock and checker, so it stops before the
    // fixture takes those down.
    server_->Shutdown();
    MDJournalFixture::TearDown();
  }

  // Sends the oldest revision to the server and removes it; whether the
  // journal is empty afterwards.
  bool FlushOne() {
    // The bound is exclusive: passing end() lets even the latest revision be picked.
    base::Result<mdToFlush> next = j_->getNextEntryToFlush(ctx_, *j_->end(), *laptop_.signer);
    EXPECT_TRUE(next.ok() && next->rmds) << (next.ok() ? "nothing to flush" : next.error().Message());
    // EXPECT does not stop the helper, so it returns here before a null record is dereferenced.
    if (!next.ok() || !next->rmds) return false;
    // An error converts to true, so EXPECT_FALSE here means the server took the revision.
    EXPECT_FALSE(server_->Put(ctx_, *next->rmds, next->extra));
    base::Result<bool> empty = j_->removeFlushedEntry(ctx_, next->mdID, *next->rmds);
    EXPECT_TRUE(empty.ok()) << empty.error().Message();
    // False covers both a failed removal and a journal with revisions left; the EXPECT above tells
    // them apart.
    return empty.ok() && *empty;
  }
  bool Exists(const std::string& path) { return ioutil::Stat(path).ok(); }
  std::shared_ptr<MDServerMemory> server_;
  MDCacheStandard cache_;
  const BranchID branch_ = testing::TestCrypto().MakeRandomBranchID().value();
};

TEST_F(MDJournalFlushTest, NothingToFlushBelowTheEnd) {
  Chain(1);
  // The only revision is 1 and the bound is 1, so nothing lies below it. That is reported as an ok
  // result with a null record and an empty ID, not as an error.
  auto next = j_->getNextEntryToFlush(ctx_, Rev(1), *laptop_.signer);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->rmds, nullptr);
  EXPECT_TRUE(next->mdID.empty());
}

TEST_F(MDJournalFlushTest, FlushedRevisionsLeaveTheJournalAndReachTheServer) {
  SignedRevision first = First();
  const tarnmd::ID firstID = MustPut(first);
  SignedRevision second = NextRevision(first, laptop_);
  const tarnmd::ID secondID = MustPut(second);

  auto next = j_->getNextEntryToFlush(ctx_, *j_->end(), *laptop_.signer);
  ASSERT_TRUE(next.ok());
  ASSERT_EQ(next->mdID, firstID);
  // The first revision's record is paired with the second's ID. In the message "expected" is the
  // ID passed in and "got" is the journal's earliest entry.
  auto wrong = j_->removeFlushedEntry(ctx_, secondID, *next->rmds);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().Message(), base::Format("Expected mdID %s, got %s", secondID, firstID));
  // Here the ID is right but the record is signed over the second revision's metadata, so the ID
  // check passes and the comparison of the records has to refuse it.
  auto mismatch = j_->removeFlushedEntry(ctx_, firstID, *SignBareRootMetadata(ctx_, *testing::TestCodec(),
                                                                             *laptop_.signer, *laptop_.signer,
                                                                             second.md, base::Time()));
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().Message(), "Given RootMetadataSigned doesn't match earliest");
  // Neither refused removal may move the start of the journal.
  EXPECT_EQ(*j_->readEarliestRevision(), Rev(1));

  EXPECT_FALSE(FlushOne());
  EXPECT_FALSE(Exists(*j_->mdPath(firstID)));
  EXPECT_TRUE(Exists(*j_->mdPath(secondID)));
  // The second revision still uses the writer key bundle, so removing the first must leave it in
  // place.
  EXPECT_TRUE(Exists(Path("wkbv3")));

  // A restart in between: the rest still flushes.
  Reopen();
  EXPECT_TRUE(FlushOne());
  // The emptied journal remembers the last flushed ID; a later unmerged put may need it as its
  // previous root.
  EXPECT_EQ(j_->lastMdID(), secondID);
  ExpectNoRevisionLeft();
  EXPECT_EQ(*getMdID(ctx_, *server_, *testing::TestCodec(), folder_, NullBranchID, MergeStatus::Merged, Rev(2)),
            secondID);
  EXPECT_TRUE(
      getMdID(ctx_, *server_, *testing::TestCodec(), folder_, NullBranchID, MergeStatus::Merged, Rev(9))->empty());
  // The journal is empty by now, and that is what gets reported, although this ID and record do
  // not belong together either.
  auto empty = j_->removeFlushedEntry(ctx_, secondID, *next->rmds);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Message(), "mdJournal unexpectedly empty");
}

// The server has a flushed revision: it leaves the journal whatever became
// of its files since the flush read them, and the next one flushes. A
// rewrite in between (a conversion to a branch) gives the revisions new
// IDs: the old record does not take its new entry along.
TEST_F(MDJournalFlushTest, AFlushedRevisionLeavesWithoutItsFilesReadAgain) {
  struct Case {
    const char* name;
    std::function<void(const tarnmd::ID&)> change;
    bool removed;
  };
  // The record's own files; the key bundles are the next revision's too.
  const auto drop = [this](const tarnmd::ID& id) {
    ASSERT_FALSE(ioutil::Remove(*j_->mdDataPath(id)));
    ASSERT_FALSE(ioutil::WriteFile(*j_->mdInfoPath(id), base::AsBytes("garbage"), 0600));
  };
  const auto convert = [this](const tarnmd::ID&) {
    ASSERT_FALSE(j_->convertToBranch(ctx_, branch_, *laptop_.signer, *testing::TestCodec(), folder_, cache_));
  };
  const Case cases[] = {
      {"files unread", drop, true},
      {"rewritten", convert, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case starts from a wiped folder and a fresh journal, so nothing from the previous case
    // is left on disk or in memory.
    ASSERT_FALSE(ioutil::RemoveAll(dir_));
    Reopen();
    SignedRevision first = First();
    const tarnmd::ID firstID = MustPut(first);
    const tarnmd::ID secondID = MustPut(NextRevision(first, laptop_));
    base::Result<mdToFlush> next = j_->getNextEntryToFlush(ctx_, *j_->end(), *laptop_.signer);
    ASSERT_TRUE(next.ok() && next->mdID == firstID);
    tc.change(firstID);
    base::Result<bool> empty = j_->removeFlushedEntry(ctx_, next->mdID, *next->rmds);
    if (!tc.removed) {
      ASSERT_FALSE(empty.ok());
      EXPECT_EQ(empty.error().Message(),
                base::Format("Expected mdID %s, got %s", firstID, j_->idJournal().getEarliestEntry()->entry.ID));
      EXPECT_EQ(*j_->readEarliestRevision(), Rev(1));
      continue;
    }
    ASSERT_TRUE(empty.ok()) << empty.error().Message();
    // The second revision is still there, so the journal is not yet empty.
    EXPECT_FALSE(*empty);
    EXPECT_FALSE(Exists(*j_->mdPath(firstID)));
    EXPECT_EQ(*j_->readEarliestRevision(), Rev(2));
    next = j_->getNextEntryToFlush(ctx_, *j_->end(), *laptop_.signer);
    ASSERT_TRUE(next.ok()) << next.error().Message();
    EXPECT_EQ(next->mdID, secondID);
  }
}

// The removal of a flushed revision cut at any file call leaves a journal
// that opens, takes the removal again, and flushes the rest, leaving nothing
// behind once empty.
TEST_F(MDJournalFlushTest, ARemovalCutShortIsTakenAgain) {
  // Each round lets the removal get one file call further than the last: round 1 dies at its first
  // call, round 2 at its second, until a round gets through.
  for (int cut = 1;; ++cut) {
    SCOPED_TRACE(cut);
    ASSERT_LT(cut, 100) << "the removal never finished";
    ASSERT_FALSE(ioutil::RemoveAll(dir_));
    Reopen();
    SignedRevision first = First();
    const tarnmd::ID firstID = MustPut(first);
    MustPut(NextRevision(first, laptop_));
    base::Result<mdToFlush> next = j_->getNextEntryToFlush(ctx_, *j_->end(), *laptop_.signer);
    ASSERT_TRUE(next.ok() && next->mdID == firstID);
    // The faults last only as long as this lambda, so the reopening and the checks after it run on
    // working file calls. The flush entry was read before, so only the removal's own calls are
    // counted.
    base::Result<bool> removed = [&] {
      ioutil::testing::ScopedFileCalls dying(ioutil::testing::DyingAt(cut, ioutil::SystemCalls()));
      return j_->removeFlushedEntry(ctx_, next->mdID, *next->rmds);
    }();
    Reopen();
    // A cut before the entry left the ID journal means the removal must be repeated. After that
    // point the earliest entry is already the second revision, and repeating it would be refused
    // for the wrong ID.
    if (j_->idJournal().getEarliestEntry()->entry.ID == firstID) {
      base::Result<bool> again = j_->removeFlushedEntry(ctx_, next->mdID, *next->rmds);
      ASSERT_TRUE(again.ok()) << again.error().Message();
    }
    base::Result<mdToFlush> rest = j_->getNextEntryToFlush(ctx_, *j_->end(), *laptop_.signer);
    ASSERT_TRUE(rest.ok() && rest->rmds) << (rest.ok() ? "nothing to flush" : rest.error().Message());
    base::Result<bool> empty = j_->removeFlushedEntry(ctx_, rest->mdID, *rest->rmds);
    ASSERT_TRUE(empty.ok()) << empty.error().Message();
    EXPECT_TRUE(*empty);
    ExpectNoRevisionLeft();
    // The round that succeeds goes through the same checks before the loop ends.
    if (removed.ok()) break;
  }
}

TEST_F(MDJournalFlushTest, ClearingABranch) {
  SignedRevision base = First();
  // The base goes to the server only. The journal holds just the two unmerged revisions built on
  // it, 2 and 3.
  ASSERT_FALSE(server_->Put(ctx_, base.rmds, base.extra));
  SignedRevision r = NextUnmerged(base, laptop_, branch_);
  const tarnmd::ID id2 = MustPut(r);
  r = NextUnmerged(r, laptop_, branch_);
  const tarnmd::ID id3 = MustPut(r);

  EXPECT_EQ(j_->clear(ctx_, NullBranchID).Message(), "Cannot clear master branch");
  const BranchID other = testing::BranchOf(9);
  // Clearing a branch the journal is not on succeeds and changes nothing.
  ASSERT_FALSE(j_->clear(ctx_, other));
  EXPECT_EQ(*j_->readLatestRevision(), Rev(3));
  EXPECT_EQ(j_->markLatestAsLocalSquash(ctx_).Message(),
            base::Format("Can't mark latest as local squash when on a branch (bid=%s)", branch_));

  ASSERT_FALSE(j_->clear(ctx_, branch_));
  EXPECT_EQ(j_->branchID(), NullBranchID);
  // Revision 0 stands for an empty journal.
  EXPECT_EQ(*j_->readLatestRevision(), Rev(0));
  EXPECT_FALSE(Exists(*j_->mdPath(id2)));
  EXPECT_FALSE(Exists(*j_->mdPath(id3)));
  // A cleared journal takes merged revisions again.
  MustPut(NextRevision(base, laptop_));
}

TEST_F(MDJournalFlushTest, MarkingTheLatestAsALocalSquash) {
  // With no entry to mark, the call still succeeds.
  ASSERT_FALSE(j_->markLatestAsLocalSquash(ctx_));
  Chain(2);
  ASSERT_FALSE(j_->markLatestAsLocalSquash(ctx_));
  EXPECT_TRUE(j_->idJournal().getLatestEntry()->entry.IsLocalSquash);
  EXPECT_FALSE(j_->idJournal().getEarliestEntry()->entry.IsLocalSquash);
  // Marking an entry that is already marked is no error.
  ASSERT_FALSE(j_->markLatestAsLocalSquash(ctx_));
}

}  // namespace
}  // namespace libtarn
