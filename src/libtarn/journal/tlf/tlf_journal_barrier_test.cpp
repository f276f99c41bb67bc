/*
 * Runs the barrier functions against real files in a temporary directory. Two records are written,
 * then the newer slot is damaged in several ways and finally the older one too, with a read after
 * each step to show which record survives.
 */
#include "libtarn/journal/tlf/tlf_journal_barrier.h"

#include <gtest/gtest.h>

#include <string>

#include "ioutil/testing/temp_dir.h"
#include "ioutil/write_file.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

class JournalBarrierTest : public ioutil::testing::TempDirTest {
 protected:
  std::optional<journalBarrier> Read() {
    base::Result<std::optional<journalBarrier>> b = readJournalBarrier(*codec_, dir_);
    // EXPECT and not ASSERT, which works only in functions returning void; a failed read is
    // reported and then given as no record.
    EXPECT_TRUE(b.ok()) << b.error().Message();
    return b.ok() ? *b : std::nullopt;
  }
  journalBarrier Write(uint64_t blockLatest, const std::optional<journalBarrier>& last) {
    base::Result<journalBarrier> b = writeJournalBarrier(
        *codec_, dir_, journalBarrier{.BlockLatest = blockLatest, .MDLatest = 7, .BlockNext = blockLatest + 1}, last);
    EXPECT_TRUE(b.ok()) << b.error().Message();
    return b.ok() ? *b : journalBarrier{};
  }

  std::shared_ptr<tarncodec::Codec> codec_ = tarncodec::NewCodecMsgpack();
};

// Records go to the two slots in turn, so the one before the newest stays
// whole while the newest is written: a torn newest record leaves it to read,
// and a journal with neither reads as one no barrier reached.
TEST_F(JournalBarrierTest, TheNewestWholeRecordIsRead) {
  EXPECT_FALSE(Read()) << "no record yet";
  // This record gets Seq 1 and goes to barrier.1; the second gets Seq 2 and goes to barrier.0.
  const journalBarrier first = Write(3, std::nullopt);
  const journalBarrier second = Write(5, first);
  EXPECT_EQ(second.Seq, first.Seq + 1);
  EXPECT_NE(journalBarrierPath(dir_, static_cast<int>(first.Seq % 2)),
            journalBarrierPath(dir_, static_cast<int>(second.Seq % 2)));
  std::optional<journalBarrier> read = Read();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->BlockLatest, 5u);
  EXPECT_EQ(read->BlockNext, 6u);
  EXPECT_EQ(read->MDLatest, 7);
  EXPECT_TRUE(read->sameEnds(second));

  const std::string newest = journalBarrierPath(dir_, static_cast<int>(second.Seq % 2));
  // The first two contents are too short to hold a record after the checksum; the 40 bytes pass
  // the length check and are turned away by the checksum comparison.
  const struct {
    std::string name;
    std::string content;
  } torn[] = {{"emptied", ""}, {"cut short", "\x01\x02\x03"}, {"garbled", std::string(40, 'x')}};
  for (const auto& t : torn) {
    SCOPED_TRACE(t.name);
    ASSERT_FALSE(ioutil::WriteFile(newest, base::AsBytes(t.content), 0600));
    read = Read();
    ASSERT_TRUE(read) << "the record before it is whole";
    // The older slot is not touched in this loop, so each round must fall back to the same record.
    EXPECT_EQ(read->Seq, first.Seq);
    EXPECT_EQ(read->BlockLatest, 3u);
  }
  // The newer slot still holds the garbled bytes of the last round, so emptying this one leaves
  // nothing to read.
  ASSERT_FALSE(ioutil::WriteFile(journalBarrierPath(dir_, static_cast<int>(first.Seq % 2)), base::AsBytes(""), 0600));
  EXPECT_FALSE(Read()) << "neither slot reads whole";
}

}  // namespace
}  // namespace libtarn
