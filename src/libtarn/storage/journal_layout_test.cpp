/*
 * Runs layoutForRepair over a table of small journals written by hand into a temporary folder.
 * Each row writes its own ordinal and record files, opens them as a journal and compares the
 * computed layout with the expected one. The strict open at the end reuses a folder the loop
 * wrote.
 */
#include "libtarn/storage/journal_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ioutil/fs.h"
#include "ioutil/testing/temp_dir.h"
#include "ioutil/write_file.h"
#include "libtarn/storage/md_id_journal.h"
#include "libtarn/storage/testing/fixtures.h"

namespace libtarn {
namespace {

class JournalLayoutTest : public ioutil::testing::TempDirTest {};

// What the ordinal and record files a power loss left say the journal
// holds, as the repair reads them.
TEST_F(JournalLayoutTest, TheFilesGiveWhatTheJournalHolds) {
  struct Case {
    std::string name;
    std::string earliest;  // the file's text; "-" for no file
    std::string latest;
    std::vector<uint64_t> records;
    uint64_t covered;
    bool coveredHeld;
    uint64_t first;
    uint64_t end;
    std::optional<uint64_t> coveredMissing;
  };
  const std::string one = "0000000000000001", three = "0000000000000003", four = "0000000000000004",
                    five = "0000000000000005";
  // With EARLIEST 1, no LATEST and 3 covered, first and end both start at 2. When coveredHeld is
  // true the covered records raise end to 3 + 1 = 4; when it is false end stays 2, and records 2
  // and 3 count as leftovers.
  const Case cases[] = {
      {"whole", one, three, {1, 2, 3}, 0, true, 1, 4, {}},
      {"torn EARLIEST starts at the first record", "garbage", three, {2, 3}, 0, true, 2, 4, {}},
      {"torn LATEST ends past the last record", one, "\x01\x02", {1, 2, 3, 4, 5}, 0, true, 1, 6, {}},
      {"emptied: past the last ordinal removed", four, "-", {}, 0, true, 5, 5, {}},
      {"emptied, with an append's leftover", four, "-", {5}, 0, true, 5, 5, {}},
      {"covered records flushed from the head", one, five, {3, 4, 5}, 3, true, 3, 6, {}},
      {"covered records where LATEST went", one, "-", {1, 2, 3}, 3, true, 2, 4, {}},
      {"covered records where LATEST went, ending there", one, "-", {1, 2, 3}, 3, false, 2, 2, {}},
      {"a covered record missing", one, five, {1, 2, 4, 5}, 4, true, 1, 6, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's index names its folder, so the order of rows matters: "case1", opened again after
    // the loop, must stay the row with the garbage EARLIEST.
    const std::string dir = Path("case" + std::to_string(&c - cases));
    ASSERT_FALSE(ioutil::MkdirAll(dir, 0700));
    if (c.earliest != "-") {
      ASSERT_FALSE(ioutil::WriteFile(dir + "/EARLIEST", base::AsBytes(c.earliest), 0600));
    }
    if (c.latest != "-") {
      ASSERT_FALSE(ioutil::WriteFile(dir + "/LATEST", base::AsBytes(c.latest), 0600));
    }
    for (uint64_t o : c.records) {
      // The layout is worked out from ordinals, so one byte will do as a record's contents.
      ASSERT_FALSE(ioutil::WriteFile(dir + "/" + String(journalOrdinal{o}), base::AsBytes("x"), 0600));
    }
    // The final true lets a journal with an unreadable ordinal file open; the strict open below
    // passes false.
    base::Result<diskJournal<mdIDJournalEntry>> j = makeDiskJournal<mdIDJournalEntry>(testing::Codec(), dir, true);
    ASSERT_TRUE(j.ok()) << j.error().Message();
    base::Result<journalLayout> layout = layoutForRepair(*j, c.covered, c.coveredHeld);
    ASSERT_TRUE(layout.ok()) << layout.error().Message();
    EXPECT_EQ(layout->first, c.first);
    EXPECT_EQ(layout->end, c.end);
    EXPECT_EQ(layout->coveredMissing ? std::optional(Number(*layout->coveredMissing)) : std::nullopt,
              c.coveredMissing);
    // Rows list their records in ascending order, so back() is the highest: record 5 with end 5 is
    // a leftover.
    EXPECT_EQ(layout->leftoversPastEnd(), !c.records.empty() && c.records.back() >= c.end);
  }
  // A strict open still refuses an ordinal file that does not parse.
  EXPECT_FALSE(makeDiskJournal<mdIDJournalEntry>(testing::Codec(), Path("case1"), false).ok());
}

}  // namespace
}  // namespace libtarn
