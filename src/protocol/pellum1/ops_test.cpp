/*
 * Checks the free functions over version-1 records directly, without the model objects: category
 * matching, time conversion, merging, accessors, state queries, encoding, hashing and text forms.
 * Each test builds its own records and compares results with literal values, so the tests can run
 * in any order. Small builders for ids and items are shared. Much of the attention goes to empty
 * and absent input, which these functions answer with nothing or leave unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/pellum1/accessors.h"
#include "protocol/pellum1/merge.h"
#include "protocol/pellum1/state.h"
#include "protocol/pellum1/time_ops.h"

namespace pellum1 {
namespace {

TEST(PellumOpsTest, CategoryPrefix) {
  struct Case {
    std::string category, prefix;
    bool want;
  } cases[] = {
      {"chat.x", "chat", true}, {"chat", "chat", true}, {"chat", "chat.x", false},
      {"chat", "", true},       {"", "", true},         {"team", "chat", false},
  };
  // Each row is tried on plain strings and then on an item with that category, and the two must
  // agree. An empty prefix matches every category, the empty one included.
  for (const Case& c : cases) {
    EXPECT_EQ(HasPrefix(c.category, c.prefix), c.want) << c.category << " " << c.prefix;
    ItemAndMetadata item{.Item = Item{.Category = c.category}};
    EXPECT_EQ(HasCategoryPrefix(item, c.prefix), c.want);
  }
  // A record without an item has no category at all, so it fails even the empty prefix, which an
  // item with an empty category would match.
  EXPECT_FALSE(HasCategoryPrefix(ItemAndMetadata{}, ""));
  EXPECT_FALSE(InCategory(ItemAndMetadata{}, ""));
}

TEST(PellumOpsTest, TimeConversions) {
  // Time counts milliseconds, so 1500 is one whole second.
  EXPECT_EQ(UnixSeconds(Time{1500}), 1);
  // Rounds down, not toward zero: -1.5 seconds becomes -2, where plain integer division would give
  // -1.
  EXPECT_EQ(UnixSeconds(Time{-1500}), -2);
  // A Time of 0 means no time is set. It maps to the zero base::Time, not to the Unix epoch, which
  // would give 0 here.
  EXPECT_EQ(UnixSeconds(Time{0}), -62135596800);
  EXPECT_TRUE(ToTime(Time{0}).IsZero());
  EXPECT_FALSE(ToTime(TimeOrOffset{}).has_value());
  EXPECT_FALSE(ToOffset(TimeOrOffset{.Time = 1}).has_value());
  EXPECT_EQ(*ToOffset(TimeOrOffset{.Offset = 60000}), base::kMinute);
  // This many milliseconds does not fit in a Duration, so the result stops at the maximum instead
  // of wrapping round.
  EXPECT_EQ(*ToOffset(TimeOrOffset{.Offset = INT64_MAX}), base::Duration::Max());
}

TEST(PellumOpsTest, BeforeReadsTheTimeElseNowPlusTheOffset) {
  // Passing `now` in makes the results independent of the clock.
  const base::Time now = base::Time::FromUnix(1700000000);
  struct Case {
    TimeOrOffset t;
    base::Duration ahead;
    bool want;
  } cases[] = {
      {{.Offset = 60000}, 2 * base::kMinute, true},
      {{.Offset = 60000}, 30 * base::kSecond, false},
      {{}, 1000 * base::kHour, false},
      {{}, -1000 * base::kHour, false},
      {{.Time = 1700000000000 - 1}, base::Duration(), true},
      {{.Time = 1700000000000}, base::Duration(), false},
  };
  for (const Case& c : cases) {
    // The time tested is `now` plus `ahead`. An offset of 60000 falls at one minute, which is
    // before two minutes but not before 30 seconds. The comparison is strict, so a Time equal to
    // `now` gives false and one millisecond less gives true. An empty record gives false in both
    // directions.
    EXPECT_EQ(Before(c.t, now + c.ahead, now), c.want) << c.t.Time << " " << c.t.Offset;
  }
  // The form without `now` reads the system clock; an hour against one millisecond leaves ample
  // room.
  EXPECT_TRUE(Before(TimeOrOffset{.Offset = 1}, base::Time::SystemNow() + base::kHour));
}

MsgID MsgIdOf(uint8_t b) { return MsgID(base::Bytes{b}); }

TEST(PellumOpsTest, MergeUpdates) {
  const Item first{.Category = "a"};
  const Item second{.Category = "b"};
  StateUpdateMessage with{.Md = {.InBandMsgType = 1}, .Creation = first};
  StateUpdateMessage without{.Md = {.InBandMsgType = 2}};
  // An update with no creation leaves the existing one alone, and the type stays 1 because the
  // metadata of `without` is ignored.
  ASSERT_FALSE(Merge(with, without));
  EXPECT_EQ(with.Creation, first);
  EXPECT_EQ(with.Md.InBandMsgType, 1);

  StateUpdateMessage clash{.Creation = second};
  // A full copy taken beforehand, so the failed merge can be shown to have changed no member.
  const StateUpdateMessage before = with;
  base::Error err = Merge(with, clash);
  EXPECT_EQ(err.Message(), "clash of creations");
  EXPECT_EQ(with, before);

  StateUpdateMessage a{.Dismissal = Dismissal{.MsgIDs = {MsgIdOf(1)}, .Ranges = {MsgRange{.Category = "x"}}}};
  StateUpdateMessage b{.Dismissal = Dismissal{.MsgIDs = {MsgIdOf(2)}, .Ranges = {MsgRange{.Category = "y"}}}};
  StateUpdateMessage none;
  // With no dismissal of its own, the target takes the other's whole. This runs before `a` itself
  // grows in the next merge.
  ASSERT_FALSE(Merge(none, a));
  EXPECT_EQ(none.Dismissal, a.Dismissal);
  ASSERT_FALSE(Merge(a, b));
  // The other's ids go after the existing ones, and the ranges are joined in the same way.
  EXPECT_EQ(a.Dismissal->MsgIDs, (base::List<MsgID>{MsgIdOf(1), MsgIdOf(2)}));
  ASSERT_EQ(a.Dismissal->Ranges.size(), 2u);
  EXPECT_EQ(a.Dismissal->Ranges[1].Category, "y");
}

TEST(PellumOpsTest, MergeInBand) {
  InBandMessage update{.StateUpdate = StateUpdateMessage{}};
  InBandMessage sync{.StateSync = StateSyncMessage{}};
  // A sync on either side is refused, with the same message whichever way round they are given.
  EXPECT_EQ(Merge(update, sync).Message(), "Cannot merge sync messages");
  EXPECT_EQ(Merge(sync, update).Message(), "Cannot merge sync messages");
  // A message with neither part is refused too, rather than treated as nothing to merge.
  EXPECT_TRUE(Merge(update, InBandMessage{}));
  InBandMessage other{.StateUpdate = StateUpdateMessage{.Creation = Item{.Category = "c"}}};
  // Succeeds because the failed merges above left `update` as it was, with no creation to clash
  // with.
  ASSERT_FALSE(Merge(update, other));
  EXPECT_EQ(update.StateUpdate->Creation->Category, "c");
}

TEST(PellumOpsTest, AccessorsGiveNothingForEmpty) {
  Metadata md;
  EXPECT_FALSE(ToUID(md));
  EXPECT_FALSE(ToMsgID(md));
  md.Uid = UID(base::Bytes{0x0a, 0xff});
  EXPECT_EQ(ToUID(md)->String(), "0aff");
  ItemAndMetadata item;
  EXPECT_EQ(ToMetadata(item), nullptr);
  // A present item whose dtime is all zero has no dtime; setting either part, as on the next line,
  // is enough to give one.
  EXPECT_FALSE(DTime(ItemAndMetadata{.Item = Item{}}));
  EXPECT_TRUE(DTime(ItemAndMetadata{.Item = Item{.Dtime = {.Offset = 1}}}));
  EXPECT_FALSE(ToBody(ItemAndMetadata{.Item = Item{}}));
  StateUpdateMessage u{.Md = {.InBandMsgType = 3}, .Creation = Item{.Category = "c"}};
  ASSERT_TRUE(Creation(u));
  // The type 3 comes from the update: the accessor pairs the creation with the update's metadata.
  EXPECT_EQ(Creation(u)->Md->InBandMsgType, 3);
  EXPECT_FALSE(Creation(StateUpdateMessage{}));
  InBandMessage sync{.StateSync = StateSyncMessage{.Md = {.InBandMsgType = 4}}};
  EXPECT_EQ(ToMetadata(sync)->InBandMsgType, 4);
  EXPECT_EQ(ToMetadata(InBandMessage{}), nullptr);
}

TEST(PellumOpsTest, SetCTimeOnlyOnUpdates) {
  Message m{.Ibm = InBandMessage{.StateUpdate = StateUpdateMessage{}}};
  SetCTime(m, base::Time::FromUnixNano(1500000000123456789));
  // 1500000000123456789 nanoseconds is cut down to whole milliseconds, dropping the last 456789.
  EXPECT_EQ(m.Ibm->StateUpdate->Md.Ctime, 1500000000123);
  SetCTime(m, base::Time());
  // The zero time is stored as 0, the value that reads back as no time.
  EXPECT_EQ(m.Ibm->StateUpdate->Md.Ctime, 0);
  Message oob{.Oobm = OutOfBandMessage{}};
  SetCTime(oob, base::Time::FromUnix(1));
  // A message without an update must come through untouched; no in-band part is created to hold
  // the time.
  EXPECT_EQ(oob, (Message{.Oobm = OutOfBandMessage{}}));
}

ItemAndMetadata Created(uint8_t id, std::string category) {
  return {.Md = Metadata{.MsgID = MsgIdOf(id)}, .Item = Item{.Category = std::move(category)}};
}

TEST(PellumOpsTest, StateQueries) {
  // The first and third items share id 1, and the last is wholly empty, so it has neither id nor
  // category.
  State s{.Items = {Created(1, "chat.a"), Created(2, "chat"), Created(1, "team"), ItemAndMetadata{}}};
  EXPECT_EQ(Items(s).size(), 4u);
  // Comparing addresses shows that the first duplicate wins and that the result points into the
  // state's own list.
  EXPECT_EQ(GetItem(s, MsgIdOf(1)), &s.Items[0]);
  EXPECT_EQ(GetItem(s, MsgIdOf(3)), nullptr);
  // An empty id finds nothing, even though the last item has no id either.
  EXPECT_EQ(GetItem(s, MsgID()), nullptr);
  // Only the exact "chat" matches; "chat.a" appears just in the prefix query, where results keep
  // the state's order.
  EXPECT_EQ(ItemsInCategory(s, "chat"), (std::vector<const ItemAndMetadata*>{&s.Items[1]}));
  EXPECT_EQ(ItemsWithCategoryPrefix(s, "chat"),
            (std::vector<const ItemAndMetadata*>{&s.Items[0], &s.Items[1]}));
  EXPECT_EQ(kProtocolName, "pellum.1");
}

TEST(PellumOpsTest, CanonicalEncodingAndHash) {
  // Metadata is left unset and its key is omitted, while the item's unset members are still
  // written.
  State s{.Items = {ItemAndMetadata{.Item = Item{.Category = "c", .Body = base::Bytes{7}}}}};
  auto bytes = Marshal(s);
  ASSERT_TRUE(bytes.ok());
  // {"items": [{"item": {"body": bin 07, "category": "c", "dtime": {"offset": 0, "time": 0},
  //   "remindTimes": nil}}]}
  const std::string want =
      "81a56974656d739181a46974656d84a4626f6479c40107a863617465676f7279a163a56474696d6582a66f66"
      "66736574"
      "00a474696d6500ab72656d696e6454696d6573c0";
  EXPECT_EQ(oxbeam1::HexEncode(bytes->span()), want);

  State a{.Items = {Created(1, "x"), Created(2, "y")}};
  State b{.Items = {Created(1, "x"), Created(2, "y")}};
  State swapped{.Items = {Created(2, "y"), Created(1, "x")}};
  // Two states built separately with equal content hash the same.
  EXPECT_EQ(*Hash(a), *Hash(b));
  // The same two items in the other order hash differently, so item order is part of a state's
  // identity.
  EXPECT_NE(*Hash(a), *Hash(swapped));
}

TEST(PellumOpsTest, TextForms) {
  Metadata md{.Uid = UID(base::Bytes{0xab}), .MsgID = MsgIdOf(0x0c), .InBandMsgType = 2};
  const std::string text = String(md);
  // Only the end of the text is checked, so the part before the type is left open.
  EXPECT_NE(text.find("Type: 2 ID: 0c UID: ab ]"), std::string::npos) << text;
  ItemAndMetadata item{.Md = md, .Item = Item{.Category = "cat", .RemindTimes = {TimeOrOffset{.Offset = 1000}},
                                              .Body = base::Bytes::FromString("hi")}};
  const std::string item_text = String(item);
  EXPECT_NE(item_text.find(" Cat: cat "), std::string::npos) << item_text;
  // An offset of 1000 milliseconds prints as 1s, and the time that is not set prints as <nil>.
  EXPECT_NE(item_text.find("RTs: [ [<nil>,1s]] Body: hi"), std::string::npos) << item_text;
}

}  // namespace
}  // namespace pellum1
