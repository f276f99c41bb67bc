#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/time_format.h"
#include "ioutil/replace_file.h"
#include "ioutil/testing/file_faults.h"
#include "libtarn/journal/md/md_journal.h"
#include "libtarn/journal/md/testing/md_journal_fixture.h"
#include "libtarn/md/bare_root_metadata_v3.h"

namespace libtarn {
namespace {

using testing::NextRevision;
using testing::SignedRevision;

// The head the journal holds after its own puts must be the head a journal
// opened on the same folder reads from disk, whatever came between.
class MDJournalHeadTest : public testing::MDJournalFixture {
 protected:
  // A head, in a form to compare.
  static std::string Describe(const base::Result<ImmutableBareRootMetadata>& head) {
    if (!head.ok()) return "error: " + head.error().Message();
    if (head->empty()) return "empty";
    base::Result<base::Bytes> bytes = testing::TestCodec()->Encode(head->md->CodecValue());
    std::string out = base::Format("id=%s rev=%v bid=%s ts=%s bytes=%v", head->mdID, head->md->RevisionNumber(),
                                   head->md->BID(), base::FormatTime(head->localTimestamp, base::kRFC3339Nano),
                                   bytes.ok() ? bytes->size() : 0);
    if (bytes.ok()) out += " hash=" + std::to_string(std::hash<std::string>()(std::string(bytes->view())));
    if (const auto* v3 = dynamic_cast<const ExtraMetadataV3*>(head->extra.get())) {
      out += base::Format(" wkbNew=%t rkbNew=%t", v3->wkbNew(), v3->rkbNew());
    }
    return out;
  }
  // The head the next put checks against is the one a restart reads; with
  // `held`, the journal holds it rather than reading it back.
  void ExpectHeadAsOnDisk(bool held) {
    base::Result<std::unique_ptr<mdJournal>> fresh = Open();
    ASSERT_TRUE(fresh.ok()) << fresh.error().Message();
    const base::Result<ImmutableBareRootMetadata> onDisk = (*fresh)->getLatest(ctx_, true);
    base::Result<std::optional<ImmutableBareRootMetadata>> kept = j_->heldHeadForTest(ctx_);
    ASSERT_TRUE(kept.ok()) << kept.error().Message();
    EXPECT_EQ(kept->has_value(), held);
    EXPECT_EQ(Describe(*kept ? **kept : j_->getLatest(ctx_, true)), Describe(onDisk));
    // The flush takes the held head when it is the only revision.
    EXPECT_EQ(NextToFlush(*j_), NextToFlush(**fresh));
  }
  std::string NextToFlush(mdJournal& j) {
    base::Result<mdEarliest> next = j.getNextEntryToSign(ctx_, Rev(1000));
    if (!next.ok()) return "error: " + next.error().Message();
    if (next->md == nullptr) return "none";
    return Describe(MakeImmutableBareRootMetadata(next->md, next->extra, next->mdID, next->timestamp));
  }
  // Removes the oldest revision as a flush does once the server has it.
  void FlushOne() {
    base::Result<mdToFlush> next = j_->getNextEntryToFlush(ctx_, *j_->end(), *laptop_.signer);
    ASSERT_TRUE(next.ok() && next->rmds) << (next.ok() ? "nothing to flush" : next.error().Message());
    ASSERT_TRUE(j_->removeFlushedEntry(ctx_, next->mdID, *next->rmds).ok());
  }
};

TEST_F(MDJournalHeadTest, TheHeldHeadIsTheHeadOnDisk) {
  SignedRevision r = First();
  SignedRevision parent;
  const auto putNext = [&] {
    parent = r;
    r = NextRevision(r, laptop_);
    MustPut(r);
  };
  struct Step {
    const char* name;
    std::function<void()> run;
    bool held;
  };
  const std::vector<Step> steps = {
      {"first put", [&] { MustPut(r); }, true},
      {"second put", putNext, true},
      {"put at the head's revision",
       [&] {
         r = NextRevision(parent, laptop_, [](MutableBareRootMetadata& md) { md.SetDiskUsage(7); });
         MustPut(r);
       },
       true},
      {"third put", putNext, true},
      {"flush of the oldest", [&] { FlushOne(); }, true},
      {"marked as a local squash", [&] { ASSERT_FALSE(j_->markLatestAsLocalSquash(ctx_)); }, false},
      {"put after the changed entry", putNext, true},
      {"block marker set", [&] { ASSERT_FALSE(j_->setBlockMarker(r.md->RevisionNumber(), 42)); }, false},
      {"put after the new marker", putNext, true},
      {"flushed empty",
       [&] {
         for (int i = 0; i < 10 && *j_->end() != Rev(0); ++i) FlushOne();
         ASSERT_EQ(*j_->end(), Rev(0));
       },
       false},
      {"put into the emptied journal", putNext, true},
      {"restart", [&] { Reopen(); }, false},
      {"put after the restart", putNext, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    clock_->Advance(base::kSecond);
    step.run();
    ExpectHeadAsOnDisk(step.held);
  }
}

TEST_F(MDJournalHeadTest, APutCutShortAtAnyCallLeavesTheHeadOnDisk) {
  struct Case {
    const char* name;
    // Revisions put before the one that is cut short, which follows the first.
    int before;
    std::function<void(MutableBareRootMetadata&)> change;
  };
  const std::vector<Case> cases = {
      {"a new revision", 1, nullptr},
      // The replaced head has the held one's revision: only its record tells them apart.
      {"a replacement of the head", 2, [](MutableBareRootMetadata& md) { md.SetDiskUsage(7); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each run dies one call later, in a journal of its own that holds its
    // head; the last one's put ends well.
    for (int n = 1;; ++n) {
      SCOPED_TRACE(n);
      j_.reset();
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directories(dir_);
      Reopen();
      const SignedRevision first = First();
      MustPut(first);
      if (c.before == 2) MustPut(NextRevision(first, laptop_));
      const SignedRevision cut = c.change ? NextRevision(first, laptop_, c.change) : NextRevision(first, laptop_);
      base::Result<tarnmd::ID> put = [&] {
        ioutil::testing::ScopedFileCalls dying(ioutil::testing::DyingAt(n, ioutil::SystemCalls()));
        return Put(cut);
      }();
      ExpectHeadAsOnDisk(put.ok());
      if (put.ok()) break;
      ASSERT_LT(n, 200) << "the put never got through";
    }
  }
}

}  // namespace
}  // namespace libtarn
