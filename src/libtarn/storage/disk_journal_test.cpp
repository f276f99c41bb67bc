/*
 * Exercises the on-disk journal through real files in a temporary directory, checking the exact
 * bytes of the ordinal files and which record files exist as well as what the calls return. A test
 * changes a journal through one object and often opens a second one over the same directory, so
 * that ordinals held in memory and ordinals read from disk are both covered. Wrong input, missing
 * folders, damaged records and ordinals near the upper limit each get their own test. The last
 * test replays one fixed list of changes against a model in memory, cutting it off at one file
 * call after another and comparing what reopens with the model.
 */
#include "libtarn/storage/disk_journal.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "ioutil/testing/call_log.h"
#include "ioutil/testing/file_faults.h"
#include "ioutil/testing/temp_dir.h"
#include "ioutil/write_file.h"
#include "libtarn/storage/testing/fixtures.h"

namespace libtarn {
namespace {

// The record type stored by these tests. The defaulted equality lets a decoded record be compared
// whole with the one that was written.
struct testEntry {
  std::string Name;
  int64_t N = 0;
  TARN_CODEC_RECORD(testEntry, TARN_CODEC_FIELD(Name, "Name"), TARN_CODEC_FIELD(N, "N"));
  friend bool operator==(const testEntry&, const testEntry&) = default;
};

// The append errors describe their first record with "%+v", so the plus form fixes the text the
// tests expect: E(7) gives "{Name:e N:7}".
void FormatValue(std::string& out, const testEntry& e, const base::FormatSpec& spec) {
  base::AppendFormat(out, spec.plus ? "{Name:%s N:%d}" : "{%s %d}", e.Name, e.N);
}

journalOrdinal O(uint64_t n) { return journalOrdinal{n}; }

// The text form is also the record's file name and the content of the ordinal files, so a change
// here would make existing journals unreadable.
TEST(JournalOrdinalTest, TextForms) {
  EXPECT_EQ(String(O(1)), "0000000000000001");
  EXPECT_EQ(String(maxJournalOrdinal), "ffffffffffffffff");
  EXPECT_EQ(base::Format("%v", O(42)), "000000000000002a");

  // An absent `want` means the text must be refused; `error` is then the start of the expected
  // message.
  struct Case {
    std::string text;
    std::optional<uint64_t> want;
    std::string error;
  };
  // Text of the wrong length is refused as invalid, and text of 16 characters that are not all hex
  // digits as failing to parse. The sign and space cases are 16 characters long on purpose: they
  // pass the length check, and a lenient number parser would take them. Upper and lower case
  // digits may be mixed, so "Aa" reads as 0xaa.
  const Case cases[] = {
      {"0000000000000001", 1, ""},
      {"FFFFFFFFFFFFFFFF", UINT64_MAX, ""},
      {"00000000000000Aa", 0xaa, ""},
      {"", std::nullopt, "invalid journal ordinal \"\""},
      {"000000000000001", std::nullopt, "invalid journal ordinal \"000000000000001\""},
      {"0000000000000001\n", std::nullopt, "invalid journal ordinal \"0000000000000001\\n\""},
      {"000000000000000g", std::nullopt, "failed to parse \"000000000000000g\": "},
      {"-000000000000001", std::nullopt, "failed to parse \"-000000000000001\": "},
      {"+000000000000001", std::nullopt, "failed to parse \"+000000000000001\": "},
      {" 000000000000001", std::nullopt, "failed to parse \" 000000000000001\": "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.text);
    base::Result<journalOrdinal> o = makeJournalOrdinal(tc.text);
    if (tc.want) {
      ASSERT_TRUE(o.ok()) << o.error().Message();
      EXPECT_EQ(Number(*o), *tc.want);
    } else {
      ASSERT_FALSE(o.ok());
      // Just the prefix is compared, because the parse messages go on after the colon with a cause
      // that the table leaves open.
      EXPECT_EQ(o.error().Message().substr(0, tc.error.size()), tc.error);
    }
  }
}

class DiskJournalTest : public ioutil::testing::TempDirTest {
 protected:
  // Two levels deep, and neither is made beforehand: a first append has to create the parent as
  // well, and the move test can use the missing parent as its failure.
  std::string JournalDir() const { return Path("j/k"); }

  // Opens strictly, so an ordinal file that does not parse fails the test. Uses EXPECT because a
  // gtest ASSERT returns without a value and cannot stand in a function that returns one.
  diskJournal<testEntry> Open() const {
    base::Result<diskJournal<testEntry>> j = makeDiskJournal<testEntry>(testing::Codec(), JournalDir());
    EXPECT_TRUE(j.ok()) << j.error().Message();
    return std::move(j).value();
  }

  // A failed read comes back as its message in angle brackets, which can't equal an ordinal's
  // text, so a missing file shows up as a readable mismatch.
  std::string Read(std::string_view name) const {
    base::Result<base::Bytes> b = ioutil::ReadFile(JournalDir() + "/" + std::string(name));
    return b.ok() ? b->str() : "<" + b.error().Message() + ">";
  }
  // Holds for directories as well as files; a failing stat of whatever kind counts as absent.
  bool Exists(std::string_view path) const { return ioutil::Stat(path).ok(); }

  static testEntry E(int64_t n) { return testEntry{"e", n}; }
};

TEST_F(DiskJournalTest, FreshJournalOverMissingDirectoryIsEmpty) {
  diskJournal<testEntry> j = Open();
  EXPECT_FALSE(Exists(JournalDir()));
  // Either ordinal missing makes the journal empty, and both readers then give the same not-exist
  // error rather than a zero ordinal.
  for (const base::Result<journalOrdinal>& o : {j.readEarliestOrdinal(), j.readLatestOrdinal()}) {
    ASSERT_FALSE(o.ok());
    EXPECT_TRUE(ioutil::IsNotExist(o.error()));
  }
  base::Result<bool> removed = j.removeEarliest();
  EXPECT_TRUE(ioutil::IsNotExist(removed.error()));

  // Without a given ordinal an empty journal starts at 1. This first append also makes the folder,
  // which opening did not.
  base::Result<journalOrdinal> o = j.appendJournalEntry(std::nullopt, E(1));
  ASSERT_TRUE(o.ok()) << o.error().Message();
  EXPECT_EQ(*o, O(1));
  EXPECT_EQ(Read("EARLIEST"), "0000000000000001");
  EXPECT_EQ(Read("LATEST"), "0000000000000001");
  EXPECT_EQ(ioutil::Stat(JournalDir())->mode & 0777, 0700u);
  EXPECT_EQ(ioutil::Stat(j.journalEntryPath(O(1)))->mode & 0777, 0600u);
  EXPECT_EQ(*j.readJournalEntry(O(1)), E(1));
}

TEST_F(DiskJournalTest, AppendsAndReopens) {
  {
    diskJournal<testEntry> j = Open();
    // An empty journal accepts any starting ordinal; 42 is 2a in the hex text of the files.
    ASSERT_EQ(*j.appendJournalEntry(O(42), E(42)), O(42));
    EXPECT_EQ(Read("EARLIEST"), "000000000000002a");
    ASSERT_EQ(*j.appendJournalEntry(std::nullopt, E(43)), O(43));
    ASSERT_EQ(*j.appendJournalEntry(O(44), E(44)), O(44));
    const testEntry three[] = {E(45), E(46), E(47)};
    // The three records take 45, 46 and 47. The call returns the first of them, while "LATEST"
    // names the last: 47 is 2f.
    ASSERT_EQ(*j.appendJournalEntries(O(45), three), O(45));
    EXPECT_EQ(Read("LATEST"), "000000000000002f");
  }
  // The first object is gone by now, so everything below comes from the files.
  diskJournal<testEntry> j = Open();
  EXPECT_EQ(*j.readEarliestOrdinal(), O(42));
  EXPECT_EQ(*j.readLatestOrdinal(), O(47));
  for (uint64_t n = 42; n <= 47; ++n) EXPECT_EQ(*j.readJournalEntry(O(n)), E(n));
  EXPECT_TRUE(ioutil::IsNotExist(j.readJournalEntry(O(48)).error()));
}

// A log whose folder went from under it while it held records refuses the
// next append, which would name records that are gone; one it had emptied
// (its "EARLIEST" kept) makes the folder and both ordinal files again, as
// after the folder journal removed its whole folder.
TEST_F(DiskJournalTest, AnAppendAfterTheFolderWentFailsOnlyWhileRecordsWereHeld) {
  struct Case {
    const char* name;
    bool emptied;
  };
  for (const Case& tc : {Case{"held records", false}, Case{"emptied", true}}) {
    SCOPED_TRACE(tc.name);
    // An error converts to true, so ASSERT_FALSE means the call succeeded. Removing a directory
    // that is not there succeeds too, as on the first pass.
    ASSERT_FALSE(ioutil::RemoveAll(JournalDir()));
    diskJournal<testEntry> j = Open();
    ASSERT_TRUE(j.appendJournalEntry(O(5), E(5)).ok());
    if (tc.emptied) {
      ASSERT_TRUE(*j.removeThrough(O(5)));
    }
    // The folder goes behind the journal's back: the object still has its ordinals in memory.
    // Holding record 5, it takes the folder for granted and the batch fails. Once emptied, it has
    // no latest ordinal, so the append makes the folder before writing.
    ASSERT_FALSE(ioutil::RemoveAll(JournalDir()));
    base::Result<journalOrdinal> o = j.appendJournalEntry(std::nullopt, E(6));
    EXPECT_EQ(o.ok(), tc.emptied);
    EXPECT_EQ(Exists(JournalDir()), tc.emptied);
    if (!tc.emptied) continue;
    // An emptied log numbers afresh; its owner gives the ordinal to go on from.
    EXPECT_EQ(*o, O(1));
    diskJournal<testEntry> reopened = Open();
    EXPECT_EQ(*reopened.readEarliestOrdinal(), O(1));
    EXPECT_EQ(*reopened.readLatestOrdinal(), O(1));
    EXPECT_EQ(*reopened.readJournalEntry(O(1)), E(6));
    EXPECT_EQ(ioutil::Stat(JournalDir() + "/LATEST")->mode & 0777, 0600u);
  }
}

TEST_F(DiskJournalTest, AppendOutOfOrderWritesNothing) {
  diskJournal<testEntry> j = Open();
  ASSERT_TRUE(j.appendJournalEntry(O(42), E(42)).ok());
  // After 42 only 43 may follow: 44 would leave a gap, 42 repeats the latest and 1 lies before the
  // start.
  for (uint64_t given : {44ull, 42ull, 1ull}) {
    base::Result<journalOrdinal> o = j.appendJournalEntry(O(given), E(7));
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.error().Message(), base::Format("%v unexpectedly does not follow 000000000000002a for {Name:e N:7}",
                                                O(given)));
    // Record 42 exists rightfully, so for that case the check looks at 43, the file the refused
    // record would have had if it had been numbered on.
    EXPECT_FALSE(Exists(j.journalEntryPath(O(given == 42 ? 43 : given))));
  }
  EXPECT_EQ(Read("LATEST"), "000000000000002a");
}

TEST_F(DiskJournalTest, RolloverFails) {
  diskJournal<testEntry> j = Open();
  // The last ordinal is itself usable. The next append must be refused before adding one, which
  // would wrap to 0.
  ASSERT_TRUE(j.appendJournalEntry(maxJournalOrdinal, E(1)).ok());
  base::Result<journalOrdinal> o = j.appendJournalEntry(std::nullopt, E(2));
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error().Message(), "Ordinal rollover for {Name:e N:2}");
  EXPECT_EQ(*j.readLatestOrdinal(), maxJournalOrdinal);

  // Records that would pass the last ordinal go in none of them.
  ASSERT_FALSE(ioutil::RemoveAll(JournalDir()));
  diskJournal<testEntry> low = Open();
  // Leaves room for two more records. Three would start at max - 1, where the distance to the end
  // is 1 but two further ordinals are needed, so the whole batch is refused before a record file
  // is added.
  ASSERT_TRUE(low.appendJournalEntry(journalOrdinal{Number(maxJournalOrdinal) - 2}, E(1)).ok());
  const testEntry three[] = {E(2), E(3), E(4)};
  o = low.appendJournalEntries(std::nullopt, three);
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error().Message(), "Ordinal rollover for {Name:e N:2}");
  EXPECT_EQ(Number(*low.readLatestOrdinal()), Number(maxJournalOrdinal) - 2);
  EXPECT_FALSE(Exists(low.journalEntryPath(journalOrdinal{Number(maxJournalOrdinal) - 1})));
}

TEST_F(DiskJournalTest, OrdinalFilesOnDisk) {
  // Each case plants the ordinal files by hand, with no record files beside them.
  struct Case {
    const char* name;
    const char* earliest;  // null: no file
    const char* latest;
    std::string error;  // empty: opens
    bool empty;
  };
  const Case cases[] = {
      {"both", "0000000000000003", "0000000000000005", "", false},
      {"earliest only", "0000000000000003", nullptr, "", true},
      {"latest only", nullptr, "0000000000000005", "", true},
      {"line end", "0000000000000003\n", "0000000000000005", "invalid journal ordinal \"0000000000000003\\n\"", false},
      {"not hex", "0000000000000003", "000000000000000x", "failed to parse \"000000000000000x\"", false},
      {"truncated", "0000000000000003", "00000000", "invalid journal ordinal \"00000000\"", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_FALSE(ioutil::RemoveAll(JournalDir()));
    ASSERT_FALSE(ioutil::MkdirAll(JournalDir(), 0700));
    if (tc.earliest) {
      ASSERT_FALSE(ioutil::WriteFile(JournalDir() + "/EARLIEST", base::AsBytes(tc.earliest), 0600));
    }
    if (tc.latest) {
      ASSERT_FALSE(ioutil::WriteFile(JournalDir() + "/LATEST", base::AsBytes(tc.latest), 0600));
    }
    // Called directly instead of through Open(), which would report the expected failures as test
    // failures.
    base::Result<diskJournal<testEntry>> j = makeDiskJournal<testEntry>(testing::Codec(), JournalDir());
    if (!tc.error.empty()) {
      ASSERT_FALSE(j.ok());
      EXPECT_EQ(j.error().Message().substr(0, tc.error.size()), tc.error);
      continue;
    }
    ASSERT_TRUE(j.ok()) << j.error().Message();
    if (tc.empty) {
      // The next append starts the journal over at the given ordinal.
      EXPECT_EQ(*j->appendJournalEntry(O(9), E(9)), O(9));
      // The leftover ordinal, 3 or 5 depending on the case, must not survive: a first record
      // replaces both files.
      EXPECT_EQ(Read("EARLIEST"), "0000000000000009");
      EXPECT_EQ(Read("LATEST"), "0000000000000009");
    } else {
      // Succeeds though records 3 to 5 do not exist, since opening reads the ordinal files and
      // does not look at the records.
      EXPECT_EQ(*j->readEarliestOrdinal(), O(3));
      EXPECT_EQ(*j->readLatestOrdinal(), O(5));
    }
  }
}

TEST_F(DiskJournalTest, RemoveEarliest) {
  diskJournal<testEntry> j = Open();
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(j.appendJournalEntry(std::nullopt, E(n)).ok());
  base::Result<bool> empty = j.removeEarliest();
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_FALSE(*empty);
  EXPECT_EQ(Read("EARLIEST"), "0000000000000002");
  EXPECT_FALSE(Exists(j.journalEntryPath(O(1))));
  // A second object confirms that the new start reached the disk and not just the memory of `j`.
  EXPECT_EQ(*Open().readEarliestOrdinal(), O(2));

  EXPECT_FALSE(*j.removeEarliest());
  empty = j.removeEarliest();
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_TRUE(*empty);
  // The emptied journal keeps its directory and "EARLIEST" for the next
  // record; without "LATEST" it is empty, also when opened again.
  EXPECT_EQ(Read("EARLIEST"), "0000000000000003");
  EXPECT_FALSE(Exists(j.latestPath()));
  EXPECT_FALSE(Exists(j.journalEntryPath(O(3))));
  // The loop takes a copy of `j`, with the ordinals it tracked in memory, and a journal read anew
  // from the files; the two must agree.
  for (const diskJournal<testEntry>& emptied : {j, Open()}) {
    EXPECT_TRUE(ioutil::IsNotExist(emptied.readEarliestOrdinal().error()));
    EXPECT_TRUE(ioutil::IsNotExist(emptied.readLatestOrdinal().error()));
  }
  EXPECT_TRUE(ioutil::IsNotExist(j.removeEarliest().error()));
  // The next record starts the journal again and writes both ordinals.
  EXPECT_EQ(*j.appendJournalEntry(std::nullopt, E(1)), O(1));
  EXPECT_EQ(Read("EARLIEST"), "0000000000000001");
  EXPECT_EQ(Read("LATEST"), "0000000000000001");
  diskJournal<testEntry> reopened = Open();
  EXPECT_EQ(*reopened.readEarliestOrdinal(), O(1));
  EXPECT_EQ(*reopened.readLatestOrdinal(), O(1));
  EXPECT_EQ(*reopened.readJournalEntry(O(1)), E(1));
}

TEST_F(DiskJournalTest, RemoveThrough) {
  diskJournal<testEntry> j = Open();
  for (int n = 1; n <= 5; ++n) ASSERT_TRUE(j.appendJournalEntry(std::nullopt, E(n)).ok());
  // The nearest ordinals on either side of 1 through 5. A refusal must leave all five records in
  // place for the steps below.
  for (uint64_t outside : {0ull, 6ull}) {
    base::Result<bool> refused = j.removeThrough(O(outside));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().Message(),
              base::Format("%v is not in the journal of 0000000000000001 through 0000000000000005", O(outside)));
  }
  // Removes 1, 2 and 3 and moves "EARLIEST" straight to 4, the first record left.
  base::Result<bool> empty = j.removeThrough(O(3));
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_FALSE(*empty);
  EXPECT_EQ(Read("EARLIEST"), "0000000000000004");
  for (uint64_t n = 1; n <= 3; ++n) EXPECT_FALSE(Exists(j.journalEntryPath(O(n))));
  EXPECT_EQ(*Open().readJournalEntry(O(4)), E(4));

  // The last records go as removeEarliest takes them one by one: "EARLIEST"
  // names the last.
  empty = j.removeThrough(O(5));
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_TRUE(*empty);
  EXPECT_EQ(Read("EARLIEST"), "0000000000000005");
  EXPECT_FALSE(Exists(j.latestPath()));
  EXPECT_FALSE(Exists(j.journalEntryPath(O(4))));
  EXPECT_FALSE(Exists(j.journalEntryPath(O(5))));
  EXPECT_TRUE(ioutil::IsNotExist(Open().readLatestOrdinal().error()));
}

TEST_F(DiskJournalTest, ClearAndMove) {
  diskJournal<testEntry> j = Open();
  // Clearing starts by removing "EARLIEST" and stops at the first error, so a journal that was
  // never written fails there.
  base::Error err = j.clear();
  ASSERT_TRUE(err);
  EXPECT_TRUE(ioutil::IsNotExist(err));
  EXPECT_EQ(err.Message().substr(0, 18), "failed to remove \"");

  // A journal whose directory was never made moves without error.
  base::Result<std::string> old = j.move(Path("moved"));
  ASSERT_TRUE(old.ok()) << old.error().Message();
  EXPECT_EQ(*old, JournalDir());
  ASSERT_TRUE(j.appendJournalEntry(std::nullopt, E(1)).ok());
  EXPECT_TRUE(Exists(Path("moved/0000000000000001")));

  // The new path's parent is missing: the records stay where they are.
  old = j.move(JournalDir());
  ASSERT_FALSE(old.ok());
  EXPECT_TRUE(ioutil::IsNotExist(old.error()));
  EXPECT_EQ(j.dir(), Path("moved"));
  EXPECT_EQ(*j.readJournalEntry(O(1)), E(1));

  // With the parent in place the same move succeeds.
  ASSERT_FALSE(ioutil::MkdirAll(Path("j"), 0700));
  old = j.move(JournalDir());
  ASSERT_TRUE(old.ok()) << old.error().Message();
  EXPECT_EQ(*Open().readJournalEntry(O(1)), E(1));
  ASSERT_FALSE(j.clear());
  EXPECT_FALSE(Exists(JournalDir()));
}

TEST_F(DiskJournalTest, WriteAtLatestReplacesOnlyTheRecord) {
  diskJournal<testEntry> j = Open();
  ASSERT_TRUE(j.appendJournalEntry(std::nullopt, E(1)).ok());
  ASSERT_TRUE(j.appendJournalEntry(std::nullopt, E(2)).ok());
  // Writing at an ordinal goes past the append checks and leaves both ordinal files alone; the new
  // record may differ in size from the old.
  ASSERT_FALSE(j.writeJournalEntry(O(2), testEntry{"replaced", 20}));
  EXPECT_EQ(*j.readJournalEntry(O(2)), (testEntry{"replaced", 20}));
  EXPECT_EQ(Read("EARLIEST"), "0000000000000001");
  EXPECT_EQ(Read("LATEST"), "0000000000000002");
}

TEST_F(DiskJournalTest, CorruptRecordFailsAlone) {
  diskJournal<testEntry> j = Open();
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(j.appendJournalEntry(std::nullopt, E(n)).ok());
  base::Result<base::Bytes> whole = ioutil::ReadFile(j.journalEntryPath(O(2)));
  ASSERT_TRUE(whole.ok());
  // One byte short, so the file reads but no longer decodes.
  const base::Bytes cut(whole->data(), whole->size() - 1);
  ASSERT_FALSE(ioutil::WriteFile(j.journalEntryPath(O(2)), cut.span(), 0600));

  base::Result<testEntry> bad = j.readJournalEntry(O(2));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message().substr(0, 18), "failed to decode: ");
  EXPECT_EQ(*j.readJournalEntry(O(1)), E(1));
  EXPECT_EQ(*j.readJournalEntry(O(3)), E(3));
  // An append numbers from the latest ordinal in memory and reads no earlier record, so the
  // damaged one does not block it.
  EXPECT_EQ(*j.appendJournalEntry(std::nullopt, E(4)), O(4));
}

TEST_F(DiskJournalTest, RecordBeyondLatestIsOverwritten) {
  diskJournal<testEntry> j = Open();
  ASSERT_TRUE(j.appendJournalEntry(std::nullopt, E(1)).ok());
  // An append cut short after its record: the file is not part of the journal.
  ASSERT_FALSE(j.writeJournalEntry(O(2), testEntry{"stray", 0}));
  // Reopening drops what the first object knew; the ordinal files alone decide that the journal
  // ends at 1, which makes 2 the next ordinal again.
  diskJournal<testEntry> reopened = Open();
  EXPECT_EQ(*reopened.readLatestOrdinal(), O(1));
  ASSERT_EQ(*reopened.appendJournalEntry(std::nullopt, E(2)), O(2));
  EXPECT_EQ(*reopened.readJournalEntry(O(2)), E(2));
}

// A process that dies at any file call, in the middle of any change, leaves
// a journal that reopens holding every change it acknowledged, and the one
// it was making either whole or not at all. And on the way no name is ever
// given to unflushed data, each "LATEST" lasts only after its record, and
// every change lasts when it returns: what a power loss could leave too.
TEST_F(DiskJournalTest, CrashAtAnyStepKeepsEveryAcknowledgedChange) {
  using Model = std::deque<std::pair<uint64_t, testEntry>>;
  // kAppendThree appends three records in one change, kRemoveTwo removes
  // two.
  enum Op { kAppend, kAppendThree, kRemove, kRemoveTwo };
  // The order matters. The journal is emptied twice, by the eighth change with a single removal
  // and by the fourteenth with a double one, and each time an append follows, so restarting in a
  // kept folder is covered for one record and for three. At each kRemoveTwo at least two records
  // are held, which the model's erase and the index into it below rely on.
  const std::vector<Op> ops = {kAppend,      kAppend, kAppend, kRemove,    kAppend, kRemove,    kRemove,
                               kRemove,      kAppend, kAppend, kAppendThree, kRemove, kRemoveTwo, kRemoveTwo,
                               kAppendThree, kAppend, kRemoveTwo, kAppend};
  // The position of the change serves as `n`. With fewer than 100 changes, the added 100 and 200
  // keep all record values distinct, so a record at the wrong ordinal is noticed.
  const auto records = [](Op op, int64_t n) {
    std::vector<testEntry> out = {E(n)};
    if (op == kAppendThree) out = {E(n), E(n + 100), E(n + 200)};
    return out;
  };
  // Applies one change to the model of what the journal holds.
  const auto apply = [&](Model m, Op op, int64_t n) {
    if (op == kRemove || op == kRemoveTwo) {
      m.erase(m.begin(), m.begin() + (op == kRemove ? 1 : 2));
      return m;
    }
    // Numbers as the journal does when given no ordinal: one after the last, or from 1 again once
    // empty.
    for (const testEntry& e : records(op, n)) m.emplace_back(m.empty() ? 1 : m.back().first + 1, e);
    return m;
  };
  // Compares both ends of the range and each record between them. Record files outside the range
  // are not looked at, since a crash may leave some behind.
  const auto holds = [&](diskJournal<testEntry>& j, const Model& m) {
    if (m.empty()) return !j.readEarliestOrdinal().ok() || !j.readLatestOrdinal().ok();
    if (!j.readEarliestOrdinal().ok() || Number(*j.readEarliestOrdinal()) != m.front().first) return false;
    if (!j.readLatestOrdinal().ok() || Number(*j.readLatestOrdinal()) != m.back().first) return false;
    for (const auto& [o, e] : m) {
      base::Result<testEntry> got = j.readJournalEntry(O(o));
      if (!got.ok() || !(*got == e)) return false;
    }
    return true;
  };

  // Runs the changes until the first that fails: what was acknowledged, and
  // what the failed one would have made.
  const auto run = [&](const ioutil::FileCalls& calls) {
    // Installed before the journal is opened, so its opening reads can be the failing call too.
    // Being a local, it ends with this run, before the caller reopens the journal.
    ioutil::testing::ScopedFileCalls faults(calls);
    diskJournal<testEntry> j = Open();
    Model acknowledged;
    for (size_t i = 0; i < ops.size(); ++i) {
      // Worked out before the change is tried, so that a failure can report the state the change
      // was heading for.
      const Model next = apply(acknowledged, ops[i], static_cast<int64_t>(i));
      const std::vector<testEntry> appended = records(ops[i], static_cast<int64_t>(i));
      bool ok = false;
      if (ops[i] == kRemove) {
        ok = j.removeEarliest().ok();
      } else if (ops[i] == kRemoveTwo) {
        // The second oldest record's ordinal, so exactly the front two go.
        ok = j.removeThrough(journalOrdinal{acknowledged[1].first}).ok();
      } else {
        ok = j.appendJournalEntries(std::nullopt, appended).ok();
      }
      if (!ok) {
        // Removing two may stop after the first, as two removals would.
        std::vector<Model> partial = {next};
        // This state arises when a double removal empties the journal. Holding 4 and 5, it first
        // writes 5 to "EARLIEST" and then removes "LATEST"; stopped in between, the journal holds
        // record 5 alone. The 0 is not used by a removal.
        if (ops[i] == kRemoveTwo) partial.push_back(apply(acknowledged, kRemove, 0));
        return std::make_pair(acknowledged, partial);
      }
      acknowledged = next;
    }
    return std::make_pair(acknowledged, std::vector<Model>());
  };

  ioutil::testing::CallLog whole;
  // An empty second part means that no change failed; a failed one reports at least one possible
  // state.
  ASSERT_TRUE(run(whole.calls()).second.empty());
  EXPECT_TRUE(whole.Torn().empty());
  EXPECT_TRUE(whole.LastsAfterEarlier(Open().latestPath()));
  EXPECT_TRUE(whole.Unsettled().empty());

  // The undisturbed run tells how many file calls there are to die at, so new calls in the journal
  // are covered without a change here.
  const int calls = static_cast<int>(whole.events().size());
  for (int crash_at = 1; crash_at <= calls; ++crash_at) {
    SCOPED_TRACE(crash_at);
    // Removes the parent too, so that each run starts from the same bare state as the undisturbed
    // one and its calls fall under the same numbers.
    ASSERT_FALSE(ioutil::RemoveAll(Path("j")));
    ioutil::testing::CallLog log;
    const auto [acknowledged, in_flight] = run(ioutil::testing::DyingAt(crash_at, log.calls()));
    // A strict open: a process that died must not leave an ordinal file that fails to parse.
    diskJournal<testEntry> reopened = Open();
    bool held = holds(reopened, acknowledged);
    // The change under way may have taken effect though it reported failure, so its possible
    // outcomes count as well as the acknowledged state. Anything else, such as a lost earlier
    // record, fails.
    for (const Model& m : in_flight) held = held || holds(reopened, m);
    EXPECT_TRUE(held);
    EXPECT_TRUE(log.Torn().empty());
  }
}

}  // namespace
}  // namespace libtarn
