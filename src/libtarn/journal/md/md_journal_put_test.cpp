/*
 * Tests what the metadata journal accepts as its next revision and what it holds after a refusal.
 * Signed revisions are built in memory by the fixture's helpers and reach the journal only through
 * Put or MustPut; the assertions then read back the head, the revision range and the branch ID.
 * Revisions in a test build on one another, so the order of puts matters, and a refused put is
 * usually followed by a check that the journal's state has not moved.
 */
#include <gtest/gtest.h>

#include "libtarn/journal/journal_server.h"
#include "libtarn/journal/md/md_journal.h"
#include "libtarn/journal/md/testing/md_journal_fixture.h"

namespace libtarn {
namespace {

using testing::NextRevision;
using testing::NextUnmerged;
using testing::SignedRevision;

class MDJournalPutTest : public testing::MDJournalFixture {
 protected:
  // A failed result is recorded as a test failure and turned into an empty list, so a caller that
  // expects an empty list still fails when the read itself failed.
  std::vector<int64_t> Revisions(const base::Result<std::vector<ImmutableBareRootMetadata>>& mds) {
    EXPECT_TRUE(mds.ok()) << mds.error().Message();
    std::vector<int64_t> revs;
    if (mds.ok()) {
      for (const ImmutableBareRootMetadata& md : *mds) revs.push_back(tarnmd::Number(md.md->RevisionNumber()));
    }
    return revs;
  }
  const BranchID branch_ = testing::TestCrypto().MakeRandomBranchID().value();
};

TEST_F(MDJournalPutTest, FirstPutTakesAnyRevisionAndTheNextMustFollow) {
  SignedRevision r = First(7);
  MustPut(r);
  EXPECT_EQ(*j_->readEarliestRevision(), Rev(7));
  SignedRevision next = NextRevision(r, laptop_);
  SignedRevision skip = NextRevision(next, laptop_);
  // Revision 9 cannot follow 7. The refused put must leave the head alone, or revision 8 would not
  // fit right after it.
  EXPECT_FALSE(Put(skip).ok());
  MustPut(next);
  EXPECT_EQ(*j_->readLatestRevision(), Rev(8));
  EXPECT_EQ(*j_->end(), Rev(9));
  // The range asked for is wider than the journal: 1 to 100 yields just 7 and 8, and a range
  // wholly past the end is empty instead of an error.
  EXPECT_EQ(Revisions(j_->getRange(ctx_, NullBranchID, Rev(1), Rev(100))), (std::vector<int64_t>{7, 8}));
  EXPECT_TRUE(Revisions(j_->getRange(ctx_, NullBranchID, Rev(20), Rev(30))).empty());
}

TEST_F(MDJournalPutTest, APutAtTheHeadsRevisionReplacesIt) {
  SignedRevision first = First();
  MustPut(first);
  const tarnmd::ID oldHead = MustPut(NextRevision(first, laptop_));
  // Built on the first revision, not on the old head, so it carries revision 2 again. The changed
  // ref bytes give it another content and with that another ID.
  SignedRevision again = NextRevision(first, laptop_, [](MutableBareRootMetadata& md) { md.SetRefBytes(5); });
  const tarnmd::ID newHead = MustPut(again);
  EXPECT_NE(newHead, oldHead);
  EXPECT_EQ(j_->getLatest(ctx_, true)->mdID, newHead);
  EXPECT_EQ(*j_->readLatestRevision(), Rev(2));
  EXPECT_EQ(*j_->readEarliestRevision(), Rev(1));
  // The old record's files stay.
  EXPECT_TRUE(j_->getMDInfo(oldHead).ok());
}

TEST_F(MDJournalPutTest, BranchRules) {
  SignedRevision head = Chain(1);
  struct Case {
    const char* name;
    // Called inside the loop, so the revision is built for the case that runs; the expected
    // messages are built beforehand, while the first revision is the head.
    std::function<SignedRevision()> make;
    bool isLocalSquash;
    std::string error;
  };
  const Case cases[] = {
      {"unmerged without a branch on master",
       [&] { return NextRevision(head, laptop_, [](MutableBareRootMetadata& md) { md.SetUnmerged(); }); }, false,
       "Unmerged put with rmd.BID() == j.branchID == NullBranchID"},
      {"merged with a branch",
       [&] { return NextRevision(head, laptop_, [&](MutableBareRootMetadata& md) { md.SetBranchID(branch_); }); },
       false, base::Format("mStatus=merged doesn't match bid=%s", branch_)},
      {"unmerged on another branch", [&] { return NextUnmerged(head, laptop_, branch_); }, false,
       base::Format("Branch ID mismatch: expected %s, got %s", NullBranchID, branch_)},
      {"a local squash after an ordinary revision", [&] { return NextRevision(head, laptop_); }, true,
       base::Format("Local squash is not preceded by a local squash (head=%s)", j_->getLatest(ctx_, true)->mdID)},
      {"a revision that does not follow",
       [&] { return NextRevision(head, laptop_, [](MutableBareRootMetadata& md) { md.SetPrevRoot({}); }); }, false,
       "*"},
  };
  // The cases share one journal that is never reset, so each refusal must leave revision 1 as head
  // and the branch unset for the next case to mean anything. An error of "*" accepts any message.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    base::Result<tarnmd::ID> id = Put(tc.make(), tc.isLocalSquash);
    ASSERT_FALSE(id.ok());
    if (tc.error != "*") {
      EXPECT_EQ(id.error().Message(), tc.error);
    }
    EXPECT_EQ(*j_->readLatestRevision(), Rev(1));
    EXPECT_EQ(j_->branchID(), NullBranchID);
  }
}

TEST_F(MDJournalPutTest, EmbeddedChangesMustBeAllowed) {
  splitter_.embed = false;
  base::Result<tarnmd::ID> id = Put(First());
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().Message(), "MD has embedded block changes, but shouldn't");
  EXPECT_EQ(*j_->readLatestRevision(), Rev(0));
}

TEST_F(MDJournalPutTest, AnEmptyJournalAdoptsABranchAndLaterRevisionsJoinIt) {
  SignedRevision base = First();
  // Revision 1 is on the server already; the journal starts empty.
  SignedRevision unmerged = NextUnmerged(base, laptop_, branch_);
  // The base was never put, so revision 2 is the first one here and its branch becomes the
  // journal's.
  MustPut(unmerged);
  EXPECT_EQ(j_->branchID(), branch_);

  // A merged revision now conflicts.
  base::Result<tarnmd::ID> merged = Put(NextRevision(base, laptop_));
  ASSERT_FALSE(merged.ok());
  EXPECT_TRUE(base::isType<MDJournalConflictError>(merged.error())) << merged.error().Message();

  // An unmerged revision without a branch is rechained onto the journal's.
  SignedRevision rechained = NextRevision(unmerged, laptop_, [](MutableBareRootMetadata& md) {
    md.SetUnmerged();
    md.SetBranchID(NullBranchID);
    md.SetPrevRoot({});
  });
  // Read before the put, which makes the rechained revision the head itself.
  const tarnmd::ID headID = j_->getLatest(ctx_, true)->mdID;
  // The put fills in the branch and previous root on the caller's own object, which is why both
  // can be checked on it afterwards.
  MustPut(rechained);
  EXPECT_EQ(rechained.md->BID(), branch_);
  EXPECT_EQ(rechained.md->GetPrevRoot(), headID);

  EXPECT_TRUE(j_->getHead(ctx_, NullBranchID)->empty());
  EXPECT_EQ(j_->getHead(ctx_, branch_)->md->RevisionNumber(), Rev(3));
  Reopen();
  EXPECT_EQ(j_->branchID(), branch_);
}

TEST_F(MDJournalPutTest, AFailedAdoptionLeavesTheJournalOnMaster) {
  splitter_.embed = false;
  ASSERT_FALSE(Put(NextUnmerged(First(), laptop_, branch_)).ok());
  EXPECT_EQ(j_->branchID(), NullBranchID);
}

TEST_F(MDJournalPutTest, LocalSquashesLeadAndShowAsMaster) {
  SignedRevision r = First();
  MustPut(r, true);
  r = NextRevision(r, laptop_);
  MustPut(r, true);
  r = NextRevision(r, laptop_);
  MustPut(r);
  EXPECT_TRUE(*j_->atLeastNNonLocalSquashes(1));
  EXPECT_FALSE(*j_->atLeastNNonLocalSquashes(2));
  EXPECT_FALSE(*j_->atLeastNNonLocalSquashes(4));
  EXPECT_FALSE(Put(NextRevision(r, laptop_), true).ok());
  // An error that tests false means success, so the one ordinary revision is now a local squash
  // and none is left to count.
  EXPECT_FALSE(j_->markLatestAsLocalSquash(ctx_));
  EXPECT_FALSE(*j_->atLeastNNonLocalSquashes(1));
}

}  // namespace
}  // namespace libtarn
