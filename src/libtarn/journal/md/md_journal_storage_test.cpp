/*
 * Checks what the metadata journal's puts, reads and removals leave in its folder, and how it
 * takes files that are missing, cut or changed. Most tests store a first revision through the
 * fixture, ask the journal for the paths of its files, alter those files directly and then look at
 * the next read, put or opening. The steps of a test share j_ and clock_: moving the clock between
 * two puts tells a record written anew from one left as it was. Reopen() stands for a restart,
 * after which reads depend on the files.
 */
#include <gtest/gtest.h>

#include <optional>

#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "ioutil/write_file.h"
#include "libtarn/journal/md/md_journal.h"
#include "libtarn/journal/md/testing/md_journal_fixture.h"
#include "libtarn/md/bare_root_metadata_v3.h"

namespace libtarn {
namespace {

using testing::NextRevision;
using testing::SignedRevision;
using testing::SigningDevice;
using testing::TestCodec;

class MDJournalStorageTest : public testing::MDJournalFixture {
 protected:
  // False for any failure of Stat, not only for a missing path.
  bool Exists(const std::string& path) { return ioutil::Stat(path).ok(); }
};

TEST_F(MDJournalStorageTest, OpeningAFolderWithoutJournal) {
  EXPECT_EQ(j_->branchID(), NullBranchID);
  EXPECT_TRUE(j_->lastMdID().empty());
  EXPECT_TRUE(j_->getLatest(ctx_, true)->empty());
  EXPECT_EQ(j_->getEarliestWithExtra(ctx_, true)->md, nullptr);
  // Opening and reading create no folder, so a folder without a journal stays as it was.
  EXPECT_FALSE(Exists(Path("md_journal")));

  struct Case {
    const char* name;
    bool clearUser, clearKey;
    std::string error;
  };
  // The last case fixes the order of the checks: with both missing, the error names the user, not
  // the key.
  const Case cases[] = {{"no user", true, false, "Empty user"},
                        {"no key", false, true, "Empty verifying key"},
                        {"neither", true, true, "Empty user"}};
  for (const Case& tc : cases) {
    // Built anew for each case, so that a field cleared by one case is whole again in the next.
    mdJournalDeps deps = Deps(laptop_);
    if (tc.clearUser) deps.uid = oxbeam1::UID();
    if (tc.clearKey) deps.key = tarncrypto::VerifyingKey();
    auto j = makeMDJournal(ctx_, deps, folder_, MetadataVer::SegregatedKeyBundles, dir_, logger::NewNull());
    ASSERT_FALSE(j.ok()) << tc.name;
    EXPECT_EQ(j.error().Message(), tc.error) << tc.name;
  }
}

TEST_F(MDJournalStorageTest, StoredRevisionsAndBundlesSurviveARestart) {
  SignedRevision first = First();
  const tarnmd::ID id = MustPut(first);
  const auto* extra = dynamic_cast<const ExtraMetadataV3*>(first.extra.get());
  ASSERT_NE(extra, nullptr);
  EXPECT_TRUE(Exists(*j_->mdDataPath(id)));
  EXPECT_TRUE(Exists(*j_->mdInfoPath(id)));
  EXPECT_TRUE(Exists(*j_->writerKeyBundleV3Path(first.md->GetTLFWriterKeyBundleID())));
  EXPECT_TRUE(Exists(*j_->readerKeyBundleV3Path(first.md->GetTLFReaderKeyBundleID())));
  EXPECT_EQ(j_->mdJournalDirs(),
            (std::vector<std::string>{Path("md_journal"), Path("mds"), Path("wkbv3"), Path("rkbv3")}));
  // The ID's text is split into two levels: its first 4 characters name the outer folder and the
  // next 30 the inner one, so an ID starting with 01ab23cd lies under mds/01ab/23cd and so on.
  const std::string text = id.String();
  EXPECT_EQ(*j_->mdPath(id), Path("mds") + "/" + text.substr(0, 4) + "/" + text.substr(4, 30));

  Reopen();
  base::Result<ImmutableBareRootMetadata> head = j_->getLatest(ctx_, true);
  ASSERT_TRUE(head.ok()) << head.error().Message();
  ASSERT_FALSE(head->empty());
  EXPECT_EQ(head->mdID, id);
  EXPECT_EQ(head->md->RevisionNumber(), Rev(1));
  // The clock has not moved since the put, so its present time is still the time stored with the
  // record.
  EXPECT_EQ(head->localTimestamp, clock_->Now());
  const auto* readExtra = dynamic_cast<const ExtraMetadataV3*>(head->extra.get());
  ASSERT_NE(readExtra, nullptr);
  // These flags say that this revision brought its bundles with it, and they must survive the
  // restart too.
  EXPECT_TRUE(readExtra->wkbNew());
  EXPECT_TRUE(readExtra->rkbNew());
  EXPECT_TRUE(head->MakeBareTlfHandleWithExtra().ok());
}

TEST_F(MDJournalStorageTest, StoringARecordTwiceKeepsItsFirstTime) {
  SignedRevision first = First();
  const tarnmd::ID id = MustPut(first);
  const base::Time firstTime = j_->getMDInfo(id)->Timestamp;
  // Without this step a rewritten time would equal the first one and the test could not tell them
  // apart.
  clock_->Advance(std::chrono::seconds(30));
  // Calls putMD directly, since the same revision is stored a second time here rather than
  // followed by the next one.
  ASSERT_EQ(*j_->putMD(*first.md), id);
  mdInfo info = *j_->getMDInfo(id);
  EXPECT_EQ(info.Timestamp, firstTime);
  EXPECT_EQ(info.Version, MetadataVer::SegregatedKeyBundles);
}

// A record's folder that a cut write left is no record: a put writes the
// record into it. What is not a folder there fails the put.
TEST_F(MDJournalStorageTest, APutOverWhatACutWriteLeftWritesTheRecord) {
  SignedRevision first = First();
  const tarnmd::ID id = MustPut(first);
  const std::string dir = *j_->mdPath(id);
  const std::string data = *j_->mdDataPath(id);
  const std::string info = *j_->mdInfoPath(id);
  const std::string written = ioutil::ReadFile(data)->str();

  // Removing just the two files leaves the record's folder in place but empty.
  ASSERT_FALSE(ioutil::Remove(data));
  ASSERT_FALSE(ioutil::Remove(info));
  clock_->Advance(std::chrono::seconds(30));
  ASSERT_EQ(*j_->putMD(*first.md), id);
  EXPECT_EQ(ioutil::ReadFile(data)->str(), written);
  EXPECT_EQ(j_->getMDInfo(id)->Timestamp, clock_->Now()) << "a record written anew";

  // A plain file now stands where the record's folder belongs; the put must fail and leave its
  // content alone.
  ASSERT_FALSE(ioutil::RemoveAll(dir));
  ASSERT_FALSE(ioutil::WriteFile(dir, base::AsBytes("not a folder"), 0600));
  EXPECT_FALSE(j_->putMD(*first.md).ok());
  EXPECT_EQ(ioutil::ReadFile(dir)->str(), "not a folder");
}

// What a write cut short by a crash left in a record's folder, which no
// entry names yet, is no record: a put of that record writes it whole.
TEST_F(MDJournalStorageTest, APutOverACutRecordWritesItWhole) {
  SignedRevision first = First();
  const tarnmd::ID id = MustPut(first);
  const std::string data = *j_->mdDataPath(id);
  const std::string info = *j_->mdInfoPath(id);
  const base::Bytes good = *ioutil::ReadFile(data);
  const base::Bytes goodInfo = *ioutil::ReadFile(info);
  // Half is rounded down, so 101 bytes would leave the first 50.
  const base::Bytes half(good.span().subspan(0, good.size() / 2));
  const base::Bytes halfInfo(goodInfo.span().subspan(0, goodInfo.size() / 2));

  struct Case {
    const char* name;
    // No value means the file is absent, while empty bytes mean it exists with nothing in it.
    std::optional<base::Bytes> data, info;
  };
  const Case cases[] = {
      {"data cut short, no info", half, std::nullopt},
      {"empty data, no info", base::Bytes::Empty(), std::nullopt},
      {"whole data, no info", good, std::nullopt},
      {"whole data, info cut short", good, halfInfo},
      {"data cut short, whole info", half, goodInfo},
      {"no data, whole info", std::nullopt, goodInfo},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case starts from the whole record that the put of the case before restored, so both
    // files are there to remove.
    ASSERT_FALSE(ioutil::Remove(data));
    ASSERT_FALSE(ioutil::Remove(info));
    if (tc.data) {
      ASSERT_FALSE(ioutil::WriteFile(data, *tc.data, 0600));
    }
    if (tc.info) {
      ASSERT_FALSE(ioutil::WriteFile(info, *tc.info, 0600));
    }
    // The later time shows that a whole info file found beside cut or missing data is replaced,
    // not kept.
    clock_->Advance(std::chrono::seconds(30));
    ASSERT_EQ(*j_->putMD(*first.md), id);
    EXPECT_EQ(*ioutil::ReadFile(data), good);
    base::Result<mdInfo> written = j_->getMDInfo(id);
    ASSERT_TRUE(written.ok()) << written.error().Message();
    EXPECT_EQ(written->Timestamp, clock_->Now()) << "a record written anew";
    // The entry made by the first put still names this ID, so the rewritten record must also read
    // back through the journal.
    base::Result<ImmutableBareRootMetadata> head = j_->getLatest(ctx_, true);
    ASSERT_TRUE(head.ok()) << head.error().Message();
    EXPECT_EQ(head->mdID, id);
  }
}

TEST_F(MDJournalStorageTest, DamagedRecordsAreRefused) {
  const tarnmd::ID id = MustPut(First());
  const std::string data = *j_->mdDataPath(id);
  const base::Bytes good = *ioutil::ReadFile(data);
  const std::string info = *j_->mdInfoPath(id);
  const base::Bytes goodInfo = *ioutil::ReadFile(info);

  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string error;  // a prefix of the read error
  };
  base::Bytes flipped = good;
  // Flips the lowest bit of the last byte, so the file keeps its length and differs only in
  // content.
  flipped[flipped.size() - 1] ^= 0x01;
  const Case cases[] = {
      {"a changed byte", [&] { ASSERT_FALSE(ioutil::WriteFile(data, flipped, 0600)); }, ""},
      {"no info", [&] { ASSERT_FALSE(ioutil::Remove(info)); }, ""},
      {"info not JSON", [&] { ASSERT_FALSE(ioutil::WriteFile(info, base::AsBytes("{"), 0600)); }, ""},
      {"info without version",
       [&] { ASSERT_FALSE(ioutil::WriteFile(info, base::AsBytes(R"({"Timestamp":"2020-01-01T00:00:00Z"})"), 0600)); },
       "Invalid MD info in "},
      {"a later version",
       [&] {
         // Version 4 is one above the 3 that this journal writes, so the info is well formed but
         // still refused.
         ASSERT_FALSE(ioutil::WriteFile(
             info, base::AsBytes(R"({"Timestamp":"2020-01-01T00:00:00Z","Version":4})"), 0600));
       },
       ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // An ASSERT that fails inside the lambda returns from the lambda only; the loop goes on and
    // the failure is still reported.
    tc.damage();
    base::Result<ImmutableBareRootMetadata> head = j_->getLatest(ctx_, true);
    ASSERT_FALSE(head.ok());
    // An empty expected text compares zero characters and so accepts whatever message came; only
    // the case with a prefix pins the wording.
    EXPECT_EQ(head.error().Message().substr(0, tc.error.size()), tc.error);
    // Opening must fail as well, not just a read from the journal already open.
    EXPECT_FALSE(Open().ok());
    // Both files are put back whichever was damaged, so that one case's damage does not carry into
    // the next.
    ASSERT_FALSE(ioutil::WriteFile(data, good, 0600));
    ASSERT_FALSE(ioutil::WriteFile(info, goodInfo, 0600));
  }
  // The same journal reads again once the files are whole, so an earlier failure does not stick.
  EXPECT_TRUE(j_->getLatest(ctx_, true).ok());
}

TEST_F(MDJournalStorageTest, ARecordThatStillDecodesMustMatchItsID) {
  SignedRevision first = First();
  const tarnmd::ID id = MustPut(first);
  // Another valid record written where the first one's data belongs.
  SignedRevision other = NextRevision(first, laptop_);
  // The info file stays as it was and the new data decodes, which leaves the ID computed from the
  // data as the thing that differs.
  ASSERT_FALSE(ioutil::WriteFile(*j_->mdDataPath(id), *TestCodec()->Encode(*other.md), 0600));
  base::Result<ImmutableBareRootMetadata> head = j_->getLatest(ctx_, true);
  ASSERT_FALSE(head.ok());
  EXPECT_EQ(head.error().Message(), base::Format("Metadata ID mismatch: expected %s, got %s", id,
                                                 *MakeMdID(*TestCodec(), *other.md)));
}

TEST_F(MDJournalStorageTest, VersionsAboveTheJournalsAreRefused) {
  MustPut(First());
  // The stored record has version 3, above the highest version this opening accepts.
  auto j = Open(MetadataVer::InitialExtra);
  ASSERT_FALSE(j.ok());
  EXPECT_EQ(j.error().Message(), base::Format("The metadata for folder %s is of a version (3) that we can't read", folder_));
}

TEST_F(MDJournalStorageTest, RecordsOfAnotherUserAreRefused) {
  MustPut(First());
  auto j = makeMDJournal(ctx_, Deps(bob_), folder_, MetadataVer::SegregatedKeyBundles, dir_, logger::NewNull());
  EXPECT_FALSE(j.ok());
}

TEST_F(MDJournalStorageTest, ExtraMetadataRules) {
  SignedRevision first = First();
  const TLFWriterKeyBundleID wkb = first.md->GetTLFWriterKeyBundleID();
  const TLFReaderKeyBundleID rkb = first.md->GetTLFReaderKeyBundleID();
  // A record has both bundles or neither; one empty ID beside a set one is refused before any
  // bundle is looked for.
  auto mismatched = j_->getExtraMetadata(wkb, TLFReaderKeyBundleID(), false, false);
  ASSERT_FALSE(mismatched.ok());
  EXPECT_EQ(mismatched.error().Message(), "wkbID is empty (false) != rkbID is empty (true)");
  // Two empty IDs are no error: the result is a success that holds a null pointer.
  auto none = j_->getExtraMetadata(TLFWriterKeyBundleID(), TLFReaderKeyBundleID(), false, false);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, nullptr);
  // Bundles that were never stored.
  EXPECT_FALSE(j_->getExtraMetadata(wkb, rkb, false, false).ok());

  auto noExtra = j_->putExtraMetadata(*first.md, nullptr);
  ASSERT_FALSE(noExtra.ok());
  EXPECT_EQ(noExtra.error().Message(), base::Format("unexpected non-nil wkbID %s", wkb));
  // The refusal comes before anything is written, so not even the bundle folder exists.
  EXPECT_FALSE(ioutil::Stat(Path("wkbv3")).ok());
  auto stored = j_->putExtraMetadata(*first.md, first.extra.get());
  ASSERT_TRUE(stored.ok()) << stored.error().Message();
  // Both bundles count as new, since neither was stored before.
  EXPECT_EQ(*stored, std::make_pair(true, true));
  EXPECT_TRUE(j_->getExtraMetadata(wkb, rkb, false, false).ok());
}

TEST_F(MDJournalStorageTest, RemovingRecords) {
  const tarnmd::ID id = MustPut(First());
  const std::string parent = Path("mds") + "/" + id.String().substr(0, 4);
  // Another record under the same first level.
  const std::string sibling = parent + "/other";
  // Keeps the shared first-level folder in use, so that removing the record must not take its
  // parent along.
  ASSERT_FALSE(ioutil::MkdirAll(sibling, 0700));
  ASSERT_FALSE(j_->removeMD(id));
  EXPECT_FALSE(Exists(*j_->mdPath(id)));
  EXPECT_TRUE(Exists(sibling));

  // What a write cut short left beside a record goes with it, and a record
  // missing a file is removed all the same.
  ASSERT_FALSE(ioutil::RemoveAll(Path("md_journal")));
  // With the entries deleted the journal starts empty, so a first revision can be put again.
  Reopen();
  const tarnmd::ID left = MustPut(First());
  // An extra file in the folder makes removal fail if it deletes just the known files and then the
  // folder.
  ASSERT_FALSE(ioutil::WriteFile(*j_->mdPath(left) + "/.data.tmp-1", base::AsBytes("torn"), 0600));
  ASSERT_FALSE(ioutil::Remove(*j_->mdInfoPath(left)));
  ASSERT_FALSE(j_->removeMD(left));
  EXPECT_FALSE(Exists(*j_->mdPath(left)));
  EXPECT_TRUE(Exists(sibling));

  ASSERT_FALSE(ioutil::RemoveAll(parent));
  // Removing a record that is not there reports that it does not exist instead of passing as done.
  base::Error gone = j_->removeMD(id);
  EXPECT_TRUE(ioutil::IsNotExist(gone)) << gone.Message();
}

TEST_F(MDJournalStorageTest, ShortIDsNameNoPath) {
  // Its text is empty, too short to be split into the two folder names, so an error comes back
  // instead of a path.
  tarnmd::ID empty;
  base::Result<std::string> path = j_->mdPath(empty);
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().Message(), "Invalid ID \"\" for a journal path");
}

}  // namespace
}  // namespace libtarn
