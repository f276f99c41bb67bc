/*
 * Checks the conversion of a journal to a branch, and the resolution of such a branch, on a
 * journal kept in a directory on disk. A test fills the journal through the fixture, runs the
 * rewrite, then compares entries, directory names or cached revisions with what was there before.
 * A resolution needs a conversion to the same branch first, so the tests that resolve also
 * convert. The last test repeats both rewrites with the file calls cut at successive points and
 * reopens the journal after each cut.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "ioutil/fs.h"
#include "ioutil/testing/call_log.h"
#include "ioutil/testing/file_faults.h"
#include "ioutil/write_file.h"
#include "libtarn/journal/md/md_journal.h"
#include "libtarn/journal/md/testing/md_journal_fixture.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_cache_standard.h"
#include "libtarn/tlfhandle/tlf_handle.h"

namespace libtarn {
namespace {

using testing::NextRevision;
using testing::SignedRevision;

// GoogleTest builds a new fixture object for each test, so cache_ and branch_ start afresh there,
// and both stay the same through a Reopen within the test.
class MDJournalBranchTest : public testing::MDJournalFixture {
 protected:
  // Reads the ordering layer directly, without a branch to select by, so squashes and branch
  // revisions show up together. A range that cannot be read fails the test and gives an empty
  // list.
  std::vector<mdIDJournalEntry> Entries() {
    auto range = j_->idJournal().getEntryRange(*j_->readEarliestRevision(), *j_->readLatestRevision());
    EXPECT_TRUE(range.ok());
    return range.ok() ? range->entries : std::vector<mdIDJournalEntry>{};
  }
  base::Error Convert(const BranchID& bid, tarncrypto::Signer& signer) {
    return j_->convertToBranch(ctx_, bid, signer, *testing::TestCodec(), folder_, cache_);
  }
  // Only the ordering layer and the shared content directories.
  std::vector<std::string> JournalDirs() {
    std::vector<std::string> names;
    const std::vector<ioutil::FileInfo> infos = ioutil::ReadDir(dir_).value();
    for (const ioutil::FileInfo& info : infos) names.push_back(info.name);
    // Sorted so that comparing whole lists does not depend on the order in which the directory was
    // read.
    std::sort(names.begin(), names.end());
    return names;
  }

  // How many records "mds" holds.
  size_t Records() {
    // Records lie one level down, so the count adds up the subdirectories of "mds". If "mds"
    // cannot be read, the count is 0.
    size_t records = 0;
    base::Result<std::vector<ioutil::FileInfo>> levels = ioutil::ReadDir(Path("mds"));
    if (!levels.ok()) return 0;
    for (const ioutil::FileInfo& level : *levels) records += ioutil::ReadDir(Path("mds") + "/" + level.name)->size();
    return records;
  }

  MDCacheStandard cache_;
  const BranchID branch_ = testing::TestCrypto().MakeRandomBranchID().value();
};

TEST_F(MDJournalBranchTest, ConversionRechainsEveryRevision) {
  Chain(2);
  const std::vector<mdIDJournalEntry> before = Entries();
  ASSERT_EQ(before.size(), 2u);
  // An error tests as true, so ASSERT_FALSE here demands success.
  ASSERT_FALSE(Convert(branch_, *laptop_.signer));
  EXPECT_EQ(j_->branchID(), branch_);
  const std::vector<mdIDJournalEntry> after = Entries();
  ASSERT_EQ(after.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NE(after[i].ID, before[i].ID);
    EXPECT_FALSE(ioutil::Stat(*j_->mdPath(before[i].ID)).ok());
  }
  auto mds = j_->getRange(ctx_, branch_, Rev(1), Rev(2));
  ASSERT_TRUE(mds.ok()) << mds.error().Message();
  ASSERT_EQ(mds->size(), 2u);
  // Revision 2 names the new ID of revision 1, which shows that the chain was rebuilt from the
  // oldest revision on.
  EXPECT_EQ((*mds)[1].md->GetPrevRoot(), after[0].ID);
  EXPECT_EQ((*mds)[0].md->MergedStatus(), MergeStatus::Unmerged);
  EXPECT_EQ(JournalDirs(), (std::vector<std::string>{"md_journal", "mds", "rkbv3", "wkbv3"}));
  // Opened again because the branch ID held in memory would look right even if the files on disk
  // did not bear it out.
  Reopen();
  EXPECT_EQ(j_->branchID(), branch_);

  // A second conversion is refused even when it asks for the branch the journal is already on.
  EXPECT_EQ(Convert(branch_, *laptop_.signer).Message(),
            base::Format("convertToBranch called with j.branchID=%s", branch_));
}

TEST_F(MDJournalBranchTest, ConversionRekeysTheCachedRevisions) {
  SignedRevision first = First();
  const tarnmd::ID oldID = MustPut(first);
  auto cachedMD = std::make_shared<const RootMetadata>(
      makeRootMetadata(first.md, first.extra, std::make_shared<const TlfHandle>()));
  // The cached object carries the ID that MustPut returned. With another ID the conversion would
  // leave it under the master branch.
  ASSERT_FALSE(cache_.Put(MakeImmutableRootMetadata(cachedMD, laptop_.signer->GetVerifyingKey(), oldID,
                                                    clock_->Now(), false)));
  ASSERT_FALSE(Convert(branch_, *laptop_.signer));
  // Moved and not copied: nothing is left under the master branch, and the branch has the revision
  // under its new ID.
  EXPECT_FALSE(cache_.Get(folder_, Rev(1), NullBranchID).ok());
  auto moved = cache_.Get(folder_, Rev(1), branch_);
  ASSERT_TRUE(moved.ok()) << moved.error().Message();
  EXPECT_EQ((*moved)->MdID(), Entries()[0].ID);
  EXPECT_FALSE((*moved)->putToServer());

  // A resolution drops the branch's revisions from the cache.
  SignedRevision resolution = NextRevision(first, laptop_);
  // NextRevision gives the revision after first. Number and previous root are set back to those of
  // first, so that the resolution takes the place of revision 1, the one whose cached copy is
  // checked below.
  resolution.md->SetRevision(Rev(1));
  resolution.md->SetPrevRoot(first.md->GetPrevRoot());
  RootMetadata rmd(resolution.md, resolution.extra);
  ASSERT_TRUE(j_->resolveAndClear(ctx_, *laptop_.signer, keys_, splitter_, cache_, branch_, rmd).ok());
  EXPECT_FALSE(cache_.Get(folder_, Rev(1), branch_).ok());
}

// Without entries the rewrite loop has nothing to do, and the swap and the new branch ID are all
// that happens. No record is written, so "mds" does not appear either.
TEST_F(MDJournalBranchTest, ConvertingAnEmptyJournalOnlyChangesTheBranch) {
  EXPECT_EQ(Convert(NullBranchID, *laptop_.signer).Message(), "convertToBranch called with null branchID");
  ASSERT_FALSE(Convert(branch_, *laptop_.signer));
  EXPECT_EQ(j_->branchID(), branch_);
  // The new ordering layer took the old one's place, empty.
  EXPECT_EQ(JournalDirs(), (std::vector<std::string>{"md_journal"}));
  EXPECT_EQ(*j_->readLatestRevision(), Rev(0));
}

TEST_F(MDJournalBranchTest, AFailedConversionLeavesNoTrace) {
  Chain(3);
  const std::vector<mdIDJournalEntry> before = Entries();
  // The third record cannot be read back: the two rewritten before it go.
  const std::string info = *j_->mdInfoPath(before[2].ID);
  const base::Bytes goodInfo = *ioutil::ReadFile(info);
  // Convert gets through revisions 1 and 2 and stops at 3, when new records exist but the layers
  // have not been swapped.
  ASSERT_FALSE(ioutil::WriteFile(info, base::AsBytes("{}"), 0600));
  // The first 16 characters run up to and including the space after "info"; what follows is left
  // open.
  EXPECT_EQ(Convert(branch_, *laptop_.signer).Message().substr(0, 16), "Invalid MD info ");
  // The good bytes go back because getLatest, at the end, has to read this very record.
  ASSERT_FALSE(ioutil::WriteFile(info, goodInfo, 0600));
  EXPECT_EQ(j_->branchID(), NullBranchID);
  const std::vector<mdIDJournalEntry> after = Entries();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].ID, before[i].ID);
  EXPECT_EQ(JournalDirs(), (std::vector<std::string>{"md_journal", "mds", "rkbv3", "wkbv3"}));
  size_t records = 0;
  const std::vector<ioutil::FileInfo> levels = ioutil::ReadDir(Path("mds")).value();
  for (const ioutil::FileInfo& level : levels) {
    records += ioutil::ReadDir(Path("mds") + "/" + level.name)->size();
  }
  // The three originals; with the two rewritten records left behind it would be 5.
  EXPECT_EQ(records, 3u);
  EXPECT_TRUE(j_->getLatest(ctx_, true).ok());
}

TEST_F(MDJournalBranchTest, PendingLocalSquashKeepsTheLeadingSquashes) {
  SignedRevision r1 = First();
  // The second argument marks the entry as a local squash. The third revision is put without it
  // and is the one the conversion rewrites.
  MustPut(r1, true);
  SignedRevision r2 = NextRevision(r1, laptop_);
  MustPut(r2, true);
  MustPut(NextRevision(r2, laptop_));
  const std::vector<mdIDJournalEntry> before = Entries();
  ASSERT_FALSE(Convert(PendingLocalSquashBranchID, *laptop_.signer));
  const std::vector<mdIDJournalEntry> after = Entries();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].ID, before[0].ID);
  EXPECT_EQ(after[1].ID, before[1].ID);
  EXPECT_NE(after[2].ID, before[2].ID);
  EXPECT_TRUE(after[1].IsLocalSquash);

  // The master branch as the folder sees it: the squashes.
  auto head = j_->getHead(ctx_, NullBranchID);
  ASSERT_TRUE(head.ok()) << head.error().Message();
  EXPECT_EQ(head->mdID, before[1].ID);
  // The same range of 1 to 3 divides by branch: the two squashes answer for the master branch, and
  // revision 3 alone for the pending one.
  auto master = j_->getRange(ctx_, NullBranchID, Rev(1), Rev(3));
  ASSERT_TRUE(master.ok()) << master.error().Message();
  EXPECT_EQ(master->size(), 2u);
  auto pending = j_->getRange(ctx_, PendingLocalSquashBranchID, Rev(1), Rev(3));
  ASSERT_TRUE(pending.ok()) << pending.error().Message();
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].mdID, after[2].ID);
  Reopen();
  EXPECT_EQ(j_->branchID(), PendingLocalSquashBranchID);

  // Resolving keeps the squashes and ends with the resolution, itself a squash.
  SignedRevision resolution = NextRevision(r2, laptop_);
  RootMetadata rmd(resolution.md, resolution.extra);
  auto id = j_->resolveAndClear(ctx_, *laptop_.signer, keys_, splitter_, cache_, PendingLocalSquashBranchID, rmd);
  ASSERT_TRUE(id.ok()) << id.error().Message();
  EXPECT_EQ(j_->branchID(), NullBranchID);
  const std::vector<mdIDJournalEntry> resolved = Entries();
  ASSERT_EQ(resolved.size(), 3u);
  EXPECT_EQ(resolved[0].ID, before[0].ID);
  EXPECT_EQ(resolved[2].ID, *id);
  for (const mdIDJournalEntry& e : resolved) EXPECT_TRUE(e.IsLocalSquash);
  EXPECT_FALSE(ioutil::Stat(*j_->mdPath(after[2].ID)).ok());
  EXPECT_EQ(JournalDirs(), (std::vector<std::string>{"md_journal", "mds", "rkbv3", "wkbv3"}));
}

// On an ordinary branch nothing is kept. Both branch revisions go, although the resolution follows
// base and so only takes the number of the second, and one entry remains.
TEST_F(MDJournalBranchTest, ResolvingABranchLeavesOnlyTheResolution) {
  SignedRevision base = Chain(1);
  MustPut(NextRevision(base, laptop_));
  ASSERT_FALSE(Convert(branch_, *laptop_.signer));

  SignedRevision resolution = NextRevision(base, laptop_, [](MutableBareRootMetadata& md) { md.SetRefBytes(9); });
  RootMetadata rmd(resolution.md, resolution.extra);
  struct Case {
    const char* name;
    BranchID bid;
    std::string error;
  };
  const BranchID other = testing::BranchOf(7);
  const Case refused[] = {
      {"master", NullBranchID, "Cannot resolve master branch"},
      {"another branch", other, base::Format("Resolve and clear for branch %s while on branch %s", other, branch_)},
  };
  for (const Case& tc : refused) {
    auto id = j_->resolveAndClear(ctx_, *laptop_.signer, keys_, splitter_, cache_, tc.bid, rmd);
    ASSERT_FALSE(id.ok()) << tc.name;
    EXPECT_EQ(id.error().Message(), tc.error) << tc.name;
    // Both refusals come before anything is written, so the two entries stay and the same rmd
    // serves for the call that succeeds below.
    EXPECT_EQ(Entries().size(), 2u) << tc.name;
  }

  auto id = j_->resolveAndClear(ctx_, *laptop_.signer, keys_, splitter_, cache_, branch_, rmd);
  ASSERT_TRUE(id.ok()) << id.error().Message();
  const std::vector<mdIDJournalEntry> resolved = Entries();
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].ID, *id);
  EXPECT_TRUE(resolved[0].IsLocalSquash);
  EXPECT_EQ(j_->branchID(), NullBranchID);
  EXPECT_EQ(JournalDirs(), (std::vector<std::string>{"md_journal", "mds", "rkbv3", "wkbv3"}));
}

// The file calls cut at every point of a conversion and of a resolution, as
// a process that died there leaves them. Opened again, the journal is as it
// was or as the rewrite made it, each record it names reads back, and no
// other ordering layer and no record that only such a layer named is left.
TEST_F(MDJournalBranchTest, ARewriteCutAtAnyCallOpensAsBeforeOrAfterWithNothingLeftOver) {
  for (const bool resolve : {false, true}) {
    SCOPED_TRACE(resolve ? "resolution" : "conversion");
    // Two revisions on the master branch, made a branch for a resolution,
    // kept aside and copied back for each run.
    ASSERT_FALSE(ioutil::RemoveAll(dir_));
    Reopen();
    const SignedRevision base = Chain(1);
    MustPut(NextRevision(base, laptop_));
    if (resolve) {
      ASSERT_FALSE(Convert(branch_, *laptop_.signer));
    }
    const std::vector<mdIDJournalEntry> was = Entries();
    j_.reset();
    const std::string kept = dir_ + ".kept";
    ASSERT_FALSE(ioutil::RemoveAll(kept));
    std::filesystem::copy(dir_, kept, std::filesystem::copy_options::recursive);
    // Each run starts from the same files, so that a call number counted in the complete run also
    // fits the runs that are cut.
    const auto setUp = [&] {
      j_.reset();
      EXPECT_FALSE(ioutil::RemoveAll(dir_));
      std::filesystem::copy(kept, dir_, std::filesystem::copy_options::recursive);
      Reopen();
    };
    // The resolution is built anew for each run, since resolveAndClear takes it by a reference
    // through which it can be changed.
    const auto rewrite = [&](const SignedRevision& base) -> base::Error {
      if (!resolve) return Convert(branch_, *laptop_.signer);
      SignedRevision resolution = NextRevision(base, laptop_, [](MutableBareRootMetadata& md) { md.SetRefBytes(9); });
      RootMetadata rmd(resolution.md, resolution.extra);
      return j_->resolveAndClear(ctx_, *laptop_.signer, keys_, splitter_, cache_, branch_, rmd).error();
    };
    const BranchID before = resolve ? branch_ : NullBranchID;
    const BranchID after = resolve ? NullBranchID : branch_;
    const size_t entriesAfter = resolve ? 1 : 2;

    ioutil::testing::CallLog whole;
    {
      setUp();
      // Begins after setUp, so that the calls counted are those of the rewrite and not those of
      // copying and opening.
      ioutil::testing::ScopedFileCalls calls(whole.calls());
      ASSERT_FALSE(rewrite(base));
    }
    const int calls = static_cast<int>(whole.events().size());
    // With no calls counted, the loop below would not run and the test would pass without a single
    // cut.
    ASSERT_GT(calls, 0);
    for (int cut = 1; cut <= calls; ++cut) {
      SCOPED_TRACE(cut);
      setUp();
      {
        ioutil::testing::CallLog log;
        ioutil::testing::ScopedFileCalls faults(ioutil::testing::DyingAt(cut, log.calls()));
        (void)rewrite(base);
      }
      j_.reset();
      base::Result<std::unique_ptr<mdJournal>> reopened = Open();
      ASSERT_TRUE(reopened.ok()) << reopened.error().Message();
      j_ = std::move(*reopened);
      const std::vector<mdIDJournalEntry> now = Entries();
      // Either outcome is allowed, but it has to be whole. A cut conversion shows the two old IDs
      // or two entries on the branch; a cut resolution shows the two branch entries or the
      // resolution alone.
      if (j_->branchID() == before) {
        ASSERT_EQ(now.size(), was.size());
        for (size_t i = 0; i < was.size(); ++i) EXPECT_EQ(now[i].ID, was[i].ID);
      } else {
        EXPECT_EQ(j_->branchID(), after);
        EXPECT_EQ(now.size(), entriesAfter);
      }
      base::Result<std::vector<ImmutableBareRootMetadata>> read = j_->getRange(ctx_, j_->branchID(), Rev(1), Rev(2));
      ASSERT_TRUE(read.ok()) << read.error().Message();
      EXPECT_EQ(read->size(), now.size());
      EXPECT_EQ(JournalDirs(), (std::vector<std::string>{"md_journal", "mds", "rkbv3", "wkbv3"}));
      // The entries were read back above, so an equal number of records means that none is left
      // over.
      EXPECT_EQ(Records(), now.size()) << "a record that no entry names";
    }
    EXPECT_FALSE(ioutil::RemoveAll(kept));
  }
}

}  // namespace
}  // namespace libtarn
