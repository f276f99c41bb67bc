/*
 * Checks how a block change record forwards pointer changes, estimates its size, freezes, compares
 * and encodes. The ops are testOps, whose name length serves as their size without updates and
 * whose own File update counts as one update. That makes each expected estimate a sum that can be
 * done by hand.
 */
#include "libtarn/ops/block_changes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "codec/testing/bytes.h"
#include "libtarn/data/testing/values.h"
#include "libtarn/ops/testing/test_op.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

using libtarn::testing::PointerTo;
using libtarn::testing::testOp;

std::shared_ptr<testOp> OpNamed(std::string name) {
  auto o = std::make_shared<testOp>();
  o->Name = std::move(name);
  // Adds 96 to any estimate, even for an empty name, and gives AddUpdate a field of the op to
  // match.
  o->File = blockUpdate{PointerTo(1), PointerTo(2)};
  return o;
}

TEST(BlockChangesTest, EmptyRecordIsInfoAlone) {
  auto bytes = tarncodec::NewCodecMsgpack()->Encode(BlockChanges{});
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(codec::testing::Hex(*bytes),
            "81 a1 70 86 a1 63 a0 a1 64 00 a1 65 00 a1 69 c0 a1 6b 00 a1 72 c4 08 00 00 00 00 00 00 00 00");
  BlockChanges back;
  // Decode returns an error that tests true when set, so false here means success.
  ASSERT_FALSE(tarncodec::NewCodecMsgpack()->Decode(*bytes, &back));
  EXPECT_TRUE(back.Equals(BlockChanges{}));
}

TEST(BlockChangesTest, AddsForwardToTheLastOp) {
  BlockChanges bc;
  auto first = OpNamed("a");
  auto last = OpNamed("b");
  bc.AddOp(first);
  bc.AddOp(last);
  bc.AddRefBlock(PointerTo(3));
  bc.AddUnrefBlock(PointerTo(4));
  // The old pointer equals File's current one, so the update lands in that field. The next one,
  // from 6 to 7, matches nothing there and goes to the op's Updates list.
  bc.AddUpdate(PointerTo(1), PointerTo(5));
  bc.AddUpdate(PointerTo(6), PointerTo(7));
  EXPECT_TRUE(first->Refs().empty());
  EXPECT_EQ(last->Refs(), (std::vector<BlockPointer>{PointerTo(3)}));
  EXPECT_EQ(last->Unrefs(), (std::vector<BlockPointer>{PointerTo(4)}));
  EXPECT_EQ(last->File.Ref, PointerTo(5)) << "the op's own field took the update";
  EXPECT_EQ(last->Updates, (std::vector<blockUpdate>{{PointerTo(6), PointerTo(7)}}));
}

// Per op: its size except updates, plus 48 per referenced and unreferenced
// pointer and 96 per update.
TEST(BlockChangesTest, EstimateFormula) {
  BlockChanges bc;
  auto o = OpNamed("12345");
  for (uint8_t i = 0; i < 3; ++i) o->AddRefBlock(PointerTo(10 + i));
  o->AddUnrefBlock(PointerTo(20));
  o->AddUpdate(PointerTo(30), PointerTo(31));
  o->AddUpdate(PointerTo(32), PointerTo(33));
  bc.AddOp(o);
  bc.AddOp(OpNamed(""));
  // 5 + 48 * (3 + 1 + 2 * 3), then 0 + 48 * 2 * 1 for the second op's file.
  EXPECT_EQ(bc.SizeEstimate(), 5u + 48 * 10 + 96);
  // Goes to the op directly and so passes by the frozen check. A fresh computation would give 629;
  // the stored 581 must come back.
  o->AddRefBlock(PointerTo(40));
  EXPECT_EQ(bc.SizeEstimate(), 5u + 48 * 10 + 96) << "kept once computed";
}

TEST(BlockChangesDeathTest, FrozenAfterANonZeroEstimate) {
  BlockChanges bc;
  bc.AddOp(OpNamed("x"));
  // Without a non-zero estimate nothing is frozen, and the death checks below would test nothing.
  ASSERT_NE(bc.SizeEstimate(), 0u);
  const char* kFrozen = "Can't alter block changes after the size is estimated";
  // Each death check runs its statement in a child process, so bc is unchanged for the next one.
  EXPECT_DEATH(bc.AddOp(OpNamed("y")), kFrozen);
  EXPECT_DEATH(bc.AddRefBlock(PointerTo(1)), kFrozen);
  EXPECT_DEATH(bc.AddUnrefBlock(PointerTo(1)), kFrozen);
  EXPECT_DEATH(bc.AddUpdate(PointerTo(1), PointerTo(2)), kFrozen);
}

TEST(BlockChangesTest, AnEstimateOfZeroDoesNotFreeze) {
  BlockChanges bc;
  // With no ops the sum is 0, which is also the mark for "not estimated". Adding stays allowed,
  // and the next call computes 3 + 96 = 99.
  EXPECT_EQ(bc.SizeEstimate(), 0u);
  bc.AddOp(OpNamed("abc"));
  EXPECT_EQ(bc.SizeEstimate(), 3u + 96);
}

TEST(BlockChangesDeathTest, ForwardingNeedsAnOp) {
  BlockChanges bc;
  EXPECT_DEATH(bc.AddRefBlock(PointerTo(1)), "no op");
  EXPECT_DEATH(bc.AddUnrefBlock(PointerTo(1)), "no op");
  EXPECT_DEATH(bc.AddUpdate(PointerTo(1), PointerTo(2)), "no op");
}

TEST(BlockChangesTest, Equals) {
  // Sets the fields directly, so a row can hold an estimate that its ops would not add up to.
  auto with = [](uint32_t size, int ops, uint64_t estimate) {
    BlockChanges bc;
    bc.Info.EncodedSize = size;
    for (int i = 0; i < ops; ++i) bc.Ops.push_back(OpNamed(std::to_string(i)));
    bc.sizeEstimate = estimate;
    return bc;
  };
  const struct {
    std::string name;
    BlockChanges a, b;
    bool equal;
  } cases[] = {
      {"different ops of the same count, never estimated", with(1, 2, 0), with(1, 2, 0), true},
      {"one estimated", with(1, 2, 10), with(1, 2, 0), true},
      {"both estimated, equal", with(1, 2, 10), with(1, 2, 10), true},
      {"both estimated, different", with(1, 2, 10), with(1, 2, 11), false},
      {"different counts", with(1, 2, 0), with(1, 3, 0), false},
      {"different infos", with(1, 2, 0), with(2, 2, 0), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.Equals(c.b), c.equal) << c.name;
    // Asked both ways round, because the answer must not depend on which side was estimated.
    EXPECT_EQ(c.b.Equals(c.a), c.equal) << c.name;
  }
}

TEST(BlockChangesTest, OpsWithoutRegisteredKindsWriteAsRecordsAndDoNotReadBack) {
  BlockChanges bc;
  bc.AddOp(OpNamed("a"));
  auto c = tarncodec::NewCodecMsgpack();
  auto bytes = c->Encode(bc);
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
  BlockChanges back;
  // Writing an op list needs no registration, but reading one does, so the failure shows only
  // here.
  base::Error err = c->Decode(*bytes, &back);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("registered op list"), std::string::npos) << err.Message();
}

}  // namespace
}  // namespace libtarn
