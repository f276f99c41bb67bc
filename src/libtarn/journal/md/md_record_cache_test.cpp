#include "libtarn/journal/md/md_record_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ioutil/fs.h"
#include "ioutil/testing/file_faults.h"
#include "ioutil/write_file.h"
#include "libtarn/journal/md/md_journal.h"
#include "libtarn/journal/md/testing/md_journal_fixture.h"

namespace libtarn {
namespace {

using testing::Device;
using testing::FirstRevision;
using testing::KeysOf;
using testing::MDIDOf;
using testing::SignedRevision;
using testing::TestCodec;
using testing::TestDevice;
using testing::kCarol;

class MDRecordCacheTest : public testing::MDJournalFixture {
 protected:
  std::string Encoded(const BareRootMetadata& md) { return TestCodec()->Encode(md.CodecValue())->str(); }
  // What a read of the latest record gives, and whether it read; empty on
  // failure.
  std::string LatestText() {
    base::Result<ImmutableBareRootMetadata> head = j_->getLatest(ctx_, true);
    if (!head.ok()) return "";
    return Encoded(*head->md) + " at " + head->localTimestamp.String();
  }
  std::string OnDisk(const tarnmd::ID& id) {
    return ioutil::ReadFile(*j_->mdDataPath(id))->str() + " at " + j_->getMDInfo(id)->Timestamp.String();
  }
};

// A put keeps what it wrote, so that the flush and the next put that read
// the record back do not decode and check it again; a journal opened anew
// checks it once.
TEST_F(MDRecordCacheTest, ReadsOfWhatWasWrittenAreNotCheckedAgain) {
  SignedRevision first = First();
  const tarnmd::ID id = MustPut(first);
  for (int i = 0; i < 2; ++i) {
    base::Result<ImmutableBareRootMetadata> head = j_->getLatest(ctx_, true);
    ASSERT_TRUE(head.ok()) << head.error().Message();
    EXPECT_EQ(head->mdID, id);
    EXPECT_EQ(Encoded(*head->md), Encoded(*first.md));
    EXPECT_EQ(head->localTimestamp, clock_->Now());
    const auto* extra = dynamic_cast<const ExtraMetadataV3*>(head->extra.get());
    ASSERT_NE(extra, nullptr);
    EXPECT_TRUE(extra->wkbNew()) << "the entry's flags, not the kept record's";
    ASSERT_TRUE(j_->getEarliestWithExtra(ctx_, true).ok());
  }
  EXPECT_EQ(j_->checkedReadsForTest(), 0u);
  EXPECT_EQ(LatestText(), OnDisk(id));

  Reopen();
  EXPECT_EQ(LatestText(), OnDisk(id));
  EXPECT_EQ(LatestText(), OnDisk(id));
  EXPECT_EQ(j_->checkedReadsForTest(), 1u);
}

// The bundles' bytes a put keeps are those of the bundles its revision
// names, also when the put before it kept other ones: a read of each
// revision then needs no checking, and gives back its own bundles.
TEST_F(MDRecordCacheTest, EachPutKeepsTheBytesOfItsOwnBundles) {
  const TestDevice phone = Device(1, "alice-phone");
  struct Case {
    const char* name;
    UserDevicePublicKeys writers;
    UserDevicePublicKeys readers;
  };
  const Case cases[] = {
      {"the first bundles", KeysOf({laptop_.device}), KeysOf({bob_.device})},
      {"the same again", KeysOf({laptop_.device}), KeysOf({bob_.device})},
      {"another reader bundle", KeysOf({laptop_.device}), KeysOf({bob_.device, kCarol})},
      {"another writer bundle", KeysOf({laptop_.device, phone}), KeysOf({bob_.device, kCarol})},
      {"both back to the first", KeysOf({laptop_.device}), KeysOf({bob_.device})},
  };
  int64_t rev = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignedRevision r = FirstRevision(folder_, Handle(), laptop_, c.writers, c.readers);
    r.md->SetRevision(Rev(rev));
    if (rev != 1) r.md->SetPrevRoot(MDIDOf(3));
    ++rev;
    const tarnmd::ID id = MustPut(r);
    base::Result<ImmutableBareRootMetadata> head = j_->getLatest(ctx_, true);
    ASSERT_TRUE(head.ok()) << head.error().Message();
    EXPECT_EQ(head->mdID, id);
    const auto* got = dynamic_cast<const ExtraMetadataV3*>(head->extra.get());
    const auto* put = dynamic_cast<const ExtraMetadataV3*>(r.extra.get());
    ASSERT_NE(got, nullptr);
    ASSERT_NE(put, nullptr);
    EXPECT_EQ(TestCodec()->Encode(got->GetWriterKeyBundle())->str(),
              TestCodec()->Encode(put->GetWriterKeyBundle())->str());
    EXPECT_EQ(TestCodec()->Encode(got->GetReaderKeyBundle())->str(),
              TestCodec()->Encode(put->GetReaderKeyBundle())->str());
    EXPECT_EQ(j_->checkedReadsForTest(), 0u) << "the kept bytes are not the files'";
    // Emptied, as a flush that keeps up leaves it, so that the next case's
    // first revision may follow.
    base::Result<mdToFlush> next = j_->getNextEntryToFlush(ctx_, *j_->end(), *laptop_.signer);
    ASSERT_TRUE(next.ok() && next->rmds);
    ASSERT_TRUE(j_->removeFlushedEntry(ctx_, next->mdID, *next->rmds).ok());
  }
}

// A put whose bundles are not the ones its revision names is refused, and
// stores neither the bundles nor the revision.
TEST_F(MDRecordCacheTest, APutOfBundlesItDoesNotNameStoresNothing) {
  const SignedRevision named = First();
  const SignedRevision other = FirstRevision(folder_, Handle(), laptop_, KeysOf({laptop_.device}), KeysOf({kCarol}));
  SignedRevision r = First();
  r.extra = other.extra;
  EXPECT_FALSE(Put(r).ok());
  EXPECT_FALSE(ioutil::Exists(*j_->readerKeyBundleV3Path(other.md->GetTLFReaderKeyBundleID())).value_or(true));
  EXPECT_FALSE(ioutil::Exists(*j_->readerKeyBundleV3Path(named.md->GetTLFReaderKeyBundleID())).value_or(true));
  EXPECT_EQ(*j_->readLatestRevision(), Rev(0));
}

// A record is trusted only for the bytes it was kept with: whatever changes
// its files reads as the files say, and fails where they do not read.
TEST_F(MDRecordCacheTest, ARecordWhoseFilesChangedReadsAsOnDisk) {
  SignedRevision first = First();
  const tarnmd::ID id = MustPut(first);
  const std::string data = *j_->mdDataPath(id);
  const std::string info = *j_->mdInfoPath(id);
  const std::string wkb = *j_->writerKeyBundleV3Path(first.md->GetTLFWriterKeyBundleID());
  const std::string rkb = *j_->readerKeyBundleV3Path(first.md->GetTLFReaderKeyBundleID());
  struct Case {
    const char* name;
    std::string path;
    std::function<void()> change;
    bool reads;
  };
  const auto write = [](const std::string& path, std::string_view text) {
    ASSERT_FALSE(ioutil::WriteFile(path, base::AsBytes(text), 0600));
  };
  const Case cases[] = {
      {"a later time", info, [&] { write(info, R"({"Timestamp":"2031-05-06T07:08:09.5Z","Version":3})"); }, true},
      {"a damaged record", data, [&] { write(data, "garbage"); }, false},
      {"no writer bundle", wkb, [&] { ASSERT_FALSE(ioutil::Remove(wkb)); }, false},
      {"another reader bundle", rkb, [&] { write(rkb, "garbage"); }, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const base::Bytes kept = *ioutil::ReadFile(tc.path);
    ASSERT_NE(LatestText(), "");
    tc.change();
    if (tc.reads) {
      EXPECT_EQ(LatestText(), OnDisk(id));
      EXPECT_NE(LatestText(), Encoded(*first.md) + " at " + clock_->Now().String());
    } else {
      EXPECT_EQ(LatestText(), "");
    }
    ASSERT_FALSE(ioutil::WriteFile(tc.path, kept, 0600));
    EXPECT_EQ(LatestText(), OnDisk(id));
  }
}

// What a read hands out is the caller's to change.
TEST_F(MDRecordCacheTest, HandedOutRecordsAreCopies) {
  SignedRevision first = First();
  MustPut(first);
  const std::string before = LatestText();
  for (int i = 0; i < 2; ++i) {
    base::Result<ImmutableBareRootMetadata> head = j_->getLatest(ctx_, true);
    ASSERT_TRUE(head.ok()) << head.error().Message();
    head->md->SetPrevRoot(MDIDOf(9));
    head->md->SetRevision(tarnmd::Revision{7});
    auto* extra = dynamic_cast<ExtraMetadataV3*>(head->extra.get());
    ASSERT_NE(extra, nullptr);
    extra->writerKeyBundle().Keys.clear();
  }
  EXPECT_EQ(LatestText(), before);
  base::Result<ImmutableBareRootMetadata> head = j_->getLatest(ctx_, true);
  ASSERT_TRUE(head.ok());
  EXPECT_FALSE(dynamic_cast<const ExtraMetadataV3*>(head->extra.get())->GetWriterKeyBundle().Keys.empty());
}

// A put cut short at any file call keeps nothing it did not write: the reads
// that follow, and a put of the same revision again, give what the files
// hold.
TEST_F(MDRecordCacheTest, APutCutShortReadsAsOnDisk) {
  for (int cut = 1;; ++cut) {
    SCOPED_TRACE(cut);
    ASSERT_LT(cut, 100) << "the put never finished";
    ASSERT_FALSE(ioutil::RemoveAll(dir_));
    Reopen();
    SignedRevision first = First();
    base::Result<tarnmd::ID> put = [&] {
      ioutil::testing::ScopedFileCalls dying(ioutil::testing::DyingAt(cut, ioutil::SystemCalls()));
      return Put(first);
    }();
    clock_->Advance(std::chrono::seconds(1));
    const tarnmd::ID id = put.ok() ? *put : MustPut(First());
    ASSERT_FALSE(id.empty());
    if (!j_->getMDInfo(id).ok()) continue;  // a torn record reads as none
    EXPECT_EQ(LatestText(), OnDisk(id));
    if (put.ok()) break;
  }
}

}  // namespace
}  // namespace libtarn
