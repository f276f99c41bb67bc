/*
 * Exercises the revision journal on real files in a temporary directory, through its methods and
 * by looking at the entry files themselves. Several tests start from revisions 5 through 9, where
 * each entry's ID is built from its own revision, so a misplaced entry shows up as a wrong ID.
 * Opening the same directory again checks what reached the disk, not just what one journal object
 * reports.
 */
#include "libtarn/storage/md_id_journal.h"

#include <gtest/gtest.h>

#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "ioutil/testing/temp_dir.h"
#include "ioutil/write_file.h"
#include "libtarn/storage/testing/fixtures.h"
#include "tarnhash/hash.h"

namespace libtarn {
namespace {

using tarnmd::Revision;

// The ID has 33 bytes, the first set to 1 and the other 32 equal to n, so different n give
// different IDs.
tarnmd::ID MdID(uint8_t n) {
  std::vector<uint8_t> raw(33, n);
  raw[0] = 1;
  base::Result<tarnhash::Hash> h = tarnhash::HashFromBytes(raw);
  EXPECT_TRUE(h.ok()) << h.error().Message();
  return tarnmd::ID(std::move(h).value());
}

mdIDJournalEntry Entry(uint8_t n) { return mdIDJournalEntry{.ID = MdID(n)}; }

class MdIDJournalTest : public ioutil::testing::TempDirTest {
 protected:
  std::string JournalDir() const { return Path("md"); }

  // Each call makes a new journal object over the same directory, so a later one starts from what
  // earlier ones left on disk.
  mdIDJournal Open() const {
    base::Result<mdIDJournal> j = makeMdIDJournal(testing::Codec(), JournalDir());
    EXPECT_TRUE(j.ok()) << j.error().Message();
    return std::move(j).value();
  }

  // A journal holding revisions 5 through 9, entry n naming MdID(n).
  mdIDJournal Five() const {
    // Starting at 5 leaves revisions below the earliest for tests to ask for.
    mdIDJournal j = Open();
    for (uint8_t r = 5; r <= 9; ++r) EXPECT_FALSE(j.append(Revision{r}, Entry(r)));
    return j;
  }

  bool EntryFileExists(int64_t r) const {
    // Entry files are named by the ordinal in 16 hexadecimal digits, so revision 5 is
    // 0000000000000005.
    return ioutil::Stat(JournalDir() + "/" + String(journalOrdinal{static_cast<uint64_t>(r)})).ok();
  }
};

TEST(MdIDJournalConversionTest, RevisionsAndOrdinals) {
  EXPECT_EQ(Number(*revisionToOrdinal(Revision{1})), 1u);
  EXPECT_EQ(revisionToOrdinal(Revision{0}).error().Message(), "Cannot convert revision 0 to an ordinal");
  EXPECT_EQ(revisionToOrdinal(Revision{-3}).error().Message(), "Cannot convert revision -3 to an ordinal");
  // INT64_MAX is the highest ordinal that is still a revision; 2^63, tested below, is the next one
  // up and fails.
  EXPECT_EQ(*ordinalToRevision(journalOrdinal{INT64_MAX}), Revision{INT64_MAX});
  EXPECT_EQ(ordinalToRevision(journalOrdinal{0}).error().Message(),
            "Cannot convert ordinal 0000000000000000 to a tarnmd.Revision");
  EXPECT_EQ(ordinalToRevision(journalOrdinal{uint64_t{1} << 63}).error().Message(),
            "Cannot convert ordinal 8000000000000000 to a tarnmd.Revision");
}

TEST_F(MdIDJournalTest, EmptyJournalReadsAsRevisionZero) {
  mdIDJournal j = Open();
  EXPECT_EQ(*j.readEarliestRevision(), Revision{0});
  EXPECT_EQ(*j.readLatestRevision(), Revision{0});
  EXPECT_EQ(*j.end(), Revision{0});
  EXPECT_FALSE(j.getLatestEntry()->exists);
  EXPECT_FALSE(j.getEarliestEntry()->exists);
  base::Result<mdIDJournalRange> range = j.getEntryRange(Revision{1}, Revision{10});
  ASSERT_TRUE(range.ok()) << range.error().Message();
  EXPECT_EQ(range->first, Revision{0});
  EXPECT_TRUE(range->entries.empty());
  // Unlike the reads above, replacing the head needs an entry to exist, so here emptiness is an
  // error.
  EXPECT_TRUE(ioutil::IsNotExist(j.replaceHead(Entry(1))));
}

TEST_F(MdIDJournalTest, AppendFollowsTheLatest) {
  mdIDJournal j = Open();
  ASSERT_FALSE(j.append(Revision{5}, Entry(5)));
  EXPECT_TRUE(EntryFileExists(5));
  // Skipping 6 would break the unbroken run. The refused append must leave neither an entry file
  // nor a moved latest mark, which is why 6 is still accepted afterwards.
  base::Error err = j.append(Revision{7}, Entry(7));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "0000000000000007 unexpectedly does not follow 0000000000000005 for {ID:" +
                               MdID(7).String() + " IsLocalSquash:false WKBNew:false RKBNew:false}");
  EXPECT_FALSE(EntryFileExists(7));
  ASSERT_FALSE(j.append(Revision{6}, Entry(6)));
  // Fails in the conversion, before the disk journal is asked, hence the different message.
  EXPECT_EQ(j.append(Revision{0}, Entry(0)).Message(), "Cannot convert revision 0 to an ordinal");

  mdIDJournal reopened = Open();
  EXPECT_EQ(*reopened.readEarliestRevision(), Revision{5});
  EXPECT_EQ(*reopened.readLatestRevision(), Revision{6});
  EXPECT_EQ(reopened.getLatestEntry()->entry.ID, MdID(6));
  EXPECT_EQ(reopened.getEarliestEntry()->entry.ID, MdID(5));
}

TEST_F(MdIDJournalTest, EntryRanges) {
  mdIDJournal j = Five();
  struct Case {
    int64_t start, stop;
    int64_t first;
    size_t count;
  };
  // Each row gives start, stop, the expected first revision and the expected count. The rows with
  // count 0 lie above the journal, lie below it, or run backwards; the last row shows that a
  // negative start is clamped to 5 and not refused.
  const Case cases[] = {
      {1, 100, 5, 5}, {7, 7, 7, 1}, {10, 20, 0, 0}, {1, 4, 0, 0}, {8, 6, 0, 0}, {6, 8, 6, 3}, {-5, 5, 5, 1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(base::Format("%d..%d", tc.start, tc.stop));
    base::Result<mdIDJournalRange> range = j.getEntryRange(Revision{tc.start}, Revision{tc.stop});
    ASSERT_TRUE(range.ok()) << range.error().Message();
    EXPECT_EQ(range->first, Revision{tc.first});
    ASSERT_EQ(range->entries.size(), tc.count);
    for (size_t i = 0; i < tc.count; ++i) EXPECT_EQ(range->entries[i].ID, MdID(static_cast<uint8_t>(tc.first + i)));
  }
}

TEST_F(MdIDJournalTest, MissingEntryFailsTheWholeRange) {
  mdIDJournal j = Five();
  // Takes out a middle entry while the marks still span 5 through 9. Entries 5 and 6 can be read
  // before 7 fails, yet the result must hold no range at all.
  ASSERT_FALSE(ioutil::Remove(JournalDir() + "/0000000000000007"));
  base::Result<mdIDJournalRange> range = j.getEntryRange(Revision{1}, Revision{100});
  ASSERT_FALSE(range.ok());
  EXPECT_TRUE(ioutil::IsNotExist(range.error()));
  EXPECT_FALSE(range.has_value());
}

TEST_F(MdIDJournalTest, ClearFrom) {
  {
    mdIDJournal j = Five();
    ASSERT_FALSE(j.clearFrom(Revision{7}));
    EXPECT_EQ(*j.readLatestRevision(), Revision{6});
    for (int64_t r : {7, 8, 9}) EXPECT_FALSE(EntryFileExists(r)) << r;
    // A fresh journal must also see 6, which shows that the lowered mark was written to disk.
    EXPECT_EQ(*Open().readLatestRevision(), Revision{6});
    EXPECT_EQ(*j.end(), Revision{7});
  }
  // Without this, the next Five() would open a journal whose latest is 6, and its append of 5
  // would be refused.
  ASSERT_FALSE(ioutil::RemoveAll(JournalDir()));
  {
    mdIDJournal j = Five();
    EXPECT_EQ(j.clearFrom(Revision{4}).Message(), "Cannot call clearFrom with revision 4 < 5");
    EXPECT_EQ(*j.readLatestRevision(), Revision{9});
    // Nothing is held from 12 on: nothing changes.
    ASSERT_FALSE(j.clearFrom(Revision{12}));
    EXPECT_EQ(*Open().readLatestRevision(), Revision{9});
    // Cutting at the earliest revision goes through clear(), which removes the directory too; the
    // same object must then read as empty.
    ASSERT_FALSE(j.clearFrom(Revision{5}));
    EXPECT_FALSE(ioutil::Stat(JournalDir()).ok());
    EXPECT_EQ(*j.readLatestRevision(), Revision{0});
  }
  mdIDJournal empty = Open();
  // With an earliest of 0, revision 3 passes the lower bound, and the call then fails on
  // converting the latest revision, also 0.
  EXPECT_EQ(empty.clearFrom(Revision{3}).Message(), "Cannot convert revision 0 to an ordinal");
  // Revision 0 equals the empty journal's earliest, so this reaches clear(), whose not-exist error
  // comes back.
  EXPECT_TRUE(ioutil::IsNotExist(empty.clearFrom(Revision{0})));
  EXPECT_EQ(*empty.readLatestRevision(), Revision{0});
}

TEST_F(MdIDJournalTest, ReplaceHeadAndEnd) {
  mdIDJournal j = Five();
  EXPECT_EQ(*j.end(), Revision{10});
  // 99 differs from the revision, so the overwrite of entry 9 can be told from the entry that was
  // there.
  ASSERT_FALSE(j.replaceHead(Entry(99)));
  EXPECT_EQ(j.readJournalEntry(Revision{9})->ID, MdID(99));
  EXPECT_EQ(j.readJournalEntry(Revision{8})->ID, MdID(8));
  EXPECT_EQ(*j.readLatestRevision(), Revision{9});
}

TEST_F(MdIDJournalTest, UnknownKeysSurviveARewrite) {
  // {"ID": <id>, "IsLocalSquash": true, "Zz": "later"} in name order, as a
  // newer writer leaves it.
  const std::string raw = "\x83\xa2ID\xc4\x21" + MdID(3).Bytes().str() + "\xadIsLocalSquash\xc3\xa2Zz\xa5later";
  // The entry and both marks are written by hand, because the unknown key has to be on disk before
  // the journal first reads it.
  ASSERT_FALSE(ioutil::MkdirAll(JournalDir(), 0700));
  ASSERT_FALSE(ioutil::WriteFile(JournalDir() + "/0000000000000003", base::AsBytes(raw), 0600));
  ASSERT_FALSE(ioutil::WriteFile(JournalDir() + "/EARLIEST", base::AsBytes("0000000000000003"), 0600));
  ASSERT_FALSE(ioutil::WriteFile(JournalDir() + "/LATEST", base::AsBytes("0000000000000003"), 0600));

  mdIDJournal j = Open();
  base::Result<mdIDJournalEntry> e = j.readJournalEntry(Revision{3});
  ASSERT_TRUE(e.ok()) << e.error().Message();
  EXPECT_EQ(e->ID, MdID(3));
  EXPECT_TRUE(e->IsLocalSquash);
  EXPECT_FALSE(e->WKBNew);
  ASSERT_FALSE(j.replaceHead(*e));
  // Equal bytes show that "Zz" was kept and also that the false flags and the zero BlockMarker
  // were left out again.
  EXPECT_EQ(ioutil::ReadFile(JournalDir() + "/0000000000000003")->str(), raw);
}

}  // namespace
}  // namespace libtarn
