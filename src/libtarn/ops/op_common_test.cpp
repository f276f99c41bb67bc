/*
 * Checks blockUpdate and the shared op behaviour through testOp, a small kind with a name and one
 * update field of its own, File. The tests fill an op through its public calls, then look at the
 * lists, the encoded keys, the printed lines or a copy. An Error converts to true when it holds a
 * failure, so ASSERT_FALSE around a decode means that it worked, and ASSERT_TRUE around checkValid
 * means that the op is bad.
 */
#include "libtarn/ops/op_common.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/testing/bytes.h"
#include "libtarn/data/testing/values.h"
#include "libtarn/ops/testing/test_op.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

using libtarn::testing::PointerTo;
using libtarn::testing::testOp;

TEST(BlockUpdateTest, MakeAndCheck) {
  auto made = makeBlockUpdate(PointerTo(1), PointerTo(2));
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(*made, (blockUpdate{PointerTo(1), PointerTo(2)}));
  EXPECT_TRUE(made->isValid());

  // The old pointer is judged first, so with both pointers zero only the unref error is reported.
  // Making an update and checking one word the same fault differently, hence two texts per case.
  const struct {
    BlockPointer from, to;
    std::string make_error, check_error;
  } cases[] = {
      {BlockPointer{}, PointerTo(2), "setUnref called with nil ptr", "nil unref"},
      {PointerTo(1), BlockPointer{}, "setRef called with nil ptr", "nil ref"},
      {BlockPointer{}, BlockPointer{}, "setUnref called with nil ptr", "nil unref"},
  };
  for (const auto& c : cases) {
    auto bad = makeBlockUpdate(c.from, c.to);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().Message(), c.make_error);
    EXPECT_TRUE(bad->IsZero()) << "a failed make gives the zero update";
    // Aggregate initialization skips the checks of makeBlockUpdate, which is how a half-filled
    // update can exist for checkValid to find.
    blockUpdate raw{c.from, c.to};
    EXPECT_FALSE(raw.isValid());
    EXPECT_EQ(raw.checkValid().Message(), c.check_error);
  }
  EXPECT_EQ((blockUpdate{PointerTo(1), BlockPointer{}}).String(), "{" + PointerTo(1).String() + " BlockPointer{}}");
}

TEST(BlockUpdateTest, BothKeysAlwaysWritten) {
  auto bytes = tarncodec::NewCodecMsgpack()->Encode(blockUpdate{});
  ASSERT_TRUE(bytes.ok());
  const std::string zero = "85 a1 63 a0 a1 64 00 a1 69 c0 a1 6b 00 a1 72 c4 08 00 00 00 00 00 00 00 00";
  EXPECT_EQ(codec::testing::Hex(*bytes), "82 a1 72 " + zero + " a1 75 " + zero);
}

TEST(OpCommonTest, PointerBookkeeping) {
  testOp o;
  o.AddRefBlock(PointerTo(1));
  o.AddRefBlock(PointerTo(2));
  // The duplicate is deliberate: the list is now 1, 2, 1, and deleting pointer 1 has to leave 2, 1
  // rather than just 2.
  o.AddRefBlock(PointerTo(1));
  o.AddUnrefBlock(PointerTo(3));
  o.DelRefBlock(PointerTo(1));
  EXPECT_EQ(o.Refs(), (std::vector<BlockPointer>{PointerTo(2), PointerTo(1)})) << "only the first goes";
  o.DelRefBlock(PointerTo(9));
  EXPECT_EQ(o.Refs().size(), 2u);
  EXPECT_EQ(&o.Refs(), &o.RefBlocks) << "the list itself, not a copy";
  o.DelUnrefBlock(PointerTo(3));
  EXPECT_TRUE(o.Unrefs().empty());

  // With File's old pointer set to 4, the self update for 4 is taken by File, while the one for 5
  // matches no field and lands in Updates.
  o.File.Unref = PointerTo(4);
  o.AddSelfUpdate(PointerTo(4));
  EXPECT_EQ(o.File.Ref, PointerTo(4));
  o.AddSelfUpdate(PointerTo(5));
  EXPECT_EQ(o.Updates, (std::vector<blockUpdate>{{PointerTo(5), PointerTo(5)}}));
  // No field has 6 as its old pointer, so the zero new pointer is stored without stopping the
  // program. It becomes entry 1, after the self update for 5, and only checkValid reports it.
  o.AddUpdate(PointerTo(6), BlockPointer{});
  EXPECT_EQ(o.Updates.size(), 2u) << "appended without a check";
  ASSERT_TRUE(o.checkValid());
  EXPECT_EQ(o.checkValid().Message(), base::Format("update[1]=%v got error: nil ref", o.Updates[1]));
}

// The counterpart of the unchecked append: here the old pointer matches File, so the zero new
// pointer goes through mustSetRef and ends the process.
TEST(OpCommonDeathTest, AnOwnFieldRefusesTheZeroPointer) {
  testOp o;
  o.File.Unref = PointerTo(4);
  EXPECT_DEATH(o.AddUpdate(PointerTo(4), BlockPointer{}), "setRef called with nil ptr");
}

TEST(OpCommonTest, LocalFactsAndCopies) {
  testOp o;
  o.Name = "n";
  o.AddRefBlock(PointerTo(1));
  o.setWriterInfo(writerInfo{oxbeam1::UID("u1"), {}, tarnmd::Revision{7}});
  path p;
  p.nodes.push_back(pathNode{PointerTo(2), "root"});
  o.setFinalPath(p);
  o.setLocalTimestamp(base::Time::FromUnix(100, 5));
  auto c = tarncodec::NewCodecMsgpack();
  // Unknown fields can only come from decoding, so the op is decoded over after its local facts
  // are set; those facts must still be there for the copy below.
  ASSERT_FALSE(c->Decode(codec::testing::FromHex("82 a1 6e a1 6e a1 7a 01"), &o)) << "an unknown key \"z\"";
  ASSERT_FALSE(o.unknown.CodecGetUnknownFields().empty());

  std::shared_ptr<op> copy = o.deepCopy();
  auto* t = dynamic_cast<testOp*>(copy.get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Name, "n");
  EXPECT_EQ(t->getWriterInfo(), o.getWriterInfo());
  EXPECT_EQ(t->getFinalPath(), p);
  EXPECT_EQ(t->getLocalTimestamp(), base::Time::FromUnix(100, 5));
  EXPECT_TRUE(t->unknown.CodecGetUnknownFields().empty()) << "unknown keys are not copied";
  // Changing the copy and then reading the original shows that neither the lists nor the final
  // path are shared.
  t->AddRefBlock(PointerTo(3));
  t->setFinalPath(path{});
  EXPECT_EQ(o.Refs().size(), 1u) << "the copy has lists of its own";
  EXPECT_EQ(o.getFinalPath(), p);
}

TEST(OpCommonTest, SharedKeysSitAtTheOpsLevel) {
  testOp o;
  o.Name = "x";
  o.File = blockUpdate{PointerTo(1), PointerTo(2)};
  auto c = tarncodec::NewCodecMsgpack();
  auto bare = c->Encode(o);
  ASSERT_TRUE(bare.ok());
  o.AddRefBlock(PointerTo(3));
  o.AddUnrefBlock(PointerTo(4));
  // Pointer 5 is not File's old pointer, so this fills Updates and makes the "o" key appear; an
  // update from pointer 1 would have changed File instead.
  o.AddUpdate(PointerTo(5), PointerTo(6));
  auto full = c->Encode(o);
  ASSERT_TRUE(full.ok());
  codec::Any bare_map, full_map;
  ASSERT_FALSE(c->Decode(*bare, &bare_map));
  ASSERT_FALSE(c->Decode(*full, &full_map));
  std::vector<std::string> bare_keys, full_keys;
  for (const auto& [k, v] : bare_map.MapValue()) bare_keys.push_back(k.Text());
  for (const auto& [k, v] : full_map.MapValue()) full_keys.push_back(k.Text());
  EXPECT_EQ(bare_keys, (std::vector<std::string>{"f", "n"})) << "empty shared lists are left out";
  EXPECT_EQ(full_keys, (std::vector<std::string>{"f", "n", "o", "r", "u"}));
  testOp back;
  ASSERT_FALSE(c->Decode(*full, &back));
  EXPECT_EQ(back.Refs(), o.Refs());
  EXPECT_EQ(back.Unrefs(), o.Unrefs());
  EXPECT_EQ(back.Updates, o.Updates);
}

TEST(OpCommonTest, MultiLineForm) {
  testOp o;
  o.Name = "x";
  o.File = blockUpdate{PointerTo(1), PointerTo(2)};
  o.AddUpdate(PointerTo(5), PointerTo(6));
  o.AddRefBlock(PointerTo(3));
  o.AddUnrefBlock(PointerTo(4));
  // The indent of 2 applies to each line after the first. The kind's own File line comes before
  // the shared ones, which run updates, referenced, unreferenced.
  const std::string want = "test x\n"
                           "\t\tFile: " + PointerTo(1).String() + " -> " + PointerTo(2).String() + "\n" +
                           "\t\tUpdate[0]: " + PointerTo(5).String() + " -> " + PointerTo(6).String() + "\n" +
                           "\t\tRef[0]: " + PointerTo(3).String() + "\n" +
                           "\t\tUnref[0]: " + PointerTo(4).String() + "\n";
  EXPECT_EQ(o.StringWithRefs(2), want);
}

}  // namespace
}  // namespace libtarn
