// A block journal in a temporary folder, reopened as after a restart.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ioutil/testing/temp_dir.h"
#include "libtarn/bserver/testing/test_blocks.h"
#include "libtarn/journal/block/block_journal.h"
#include "libtarn/storage/testing/fixtures.h"
#include "logger/single_context.h"

namespace libtarn::testing {

inline const base::Context& Ctx() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

class BlockJournalFixture : public ioutil::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Reopen();
  }

  // A new journal over the same folder.
  void Reopen() {
    j_.reset();
    base::Result<std::unique_ptr<blockJournal>> j = makeBlockJournal(Ctx(), Codec(), dir_, logger::NewNull());
    ASSERT_TRUE(j.ok()) << j.error().Message();
    j_ = std::move(j.value());
  }

  // Puts the block under creator 1's reference `nonce`; true when new data.
  bool Put(const TestBlock& b, uint8_t nonce = 0, uint8_t half = 1) {
    base::Result<bool> put = j_->putData(Ctx(), b.id, Ref(1, nonce), b.buf, Half(half));
    EXPECT_TRUE(put.ok()) << put.error().Message();
    return put.ok() && *put;
  }
  void Mark(int64_t rev) { ASSERT_FALSE(j_->markMDRevision(Ctx(), tarnmd::Revision{rev}, false)); }

  std::unique_ptr<blockJournal> j_;
  TestBlock a_ = MakeTestBlock(1, 100);
  TestBlock b_ = MakeTestBlock(2, 30);
};

}  // namespace libtarn::testing
