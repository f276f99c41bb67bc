// The records answer the push model's operations from their own members.
#include "protocol/pellum1/model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/pellum1/state.h"
#include "protocol/pellum1/time_ops.h"

namespace pellum1 {
namespace {

// Takes raw bytes, not hex text: "\x0b" is an id of one byte, which String() then shows as "0b".
MsgID Id(std::string_view bytes) { return MsgID(base::Bytes::FromString(bytes)); }

// Turns a span into a string so that it can be compared with a literal.
std::string Text(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// The three ids hold different bytes, so an accessor that returned the wrong one would fail the
// tests.
const Metadata kMd{.Uid = UID(base::Bytes::FromString("\x0a")),
                   .MsgID = Id("\x0b"),
                   .Ctime = 1700000000000,
                   .DeviceID = DeviceID(base::Bytes::FromString("\x0c")),
                   .InBandMsgType = 2};

// Sets every member of the item. The reminders are one fixed time and one offset, so both forms
// pass through the list conversion.
ItemAndMetadata FullItem(std::string category) {
  return ItemAndMetadata{.Md = kMd,
                         .Item = Item{.Category = std::move(category),
                                      .Dtime = {.Offset = 60000},
                                      .RemindTimes = base::List<TimeOrOffset>({{.Time = 5}, {.Offset = 7}}),
                                      .Body = base::Bytes::FromString("hi")}};
}

TEST(PellumModelTest, MetadataAndIds) {
  const MetadataModel md(kMd);
  // Ctime is in milliseconds, and the expected value goes through the same ToTime conversion.
  EXPECT_EQ(md.CTime(), ToTime(Time{1700000000000}));
  EXPECT_EQ(md.InBandMsgType(), 2);
  EXPECT_EQ(md.UID()->String(), "0a");
  EXPECT_EQ(md.MsgID()->String(), "0b");
  EXPECT_EQ(md.DeviceID()->String(), "0c");
  // Bytes() gives the one raw byte, where String() gives two hex digits.
  EXPECT_EQ(md.MsgID()->Bytes().size(), 1u);
  // Default metadata has empty ids, which must read as null rather than as objects with empty
  // text.
  const MetadataModel empty{Metadata{}};
  EXPECT_EQ(empty.UID(), nullptr);
  EXPECT_EQ(empty.MsgID(), nullptr);
  EXPECT_EQ(empty.DeviceID(), nullptr);
}

// In the table, "empty item" has an Item set but expects the same nulls as "no item": an item with
// nothing in it counts as absent. Metadata and item are independent, so each is left out in turn.
TEST(PellumModelTest, ItemAnswersFromItsMembersAndNothingWhenAbsent) {
  struct Case {
    std::string name;
    ItemAndMetadata record;
    bool has_md, has_item;
  } cases[] = {
      {"full", FullItem("chat"), true, true},
      {"no metadata", ItemAndMetadata{.Item = FullItem("chat").Item}, false, true},
      {"no item", ItemAndMetadata{.Md = kMd}, true, false},
      {"empty item", ItemAndMetadata{.Md = kMd, .Item = Item{}}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ItemAndMetadataModel item(c.record);
    // The calls go through the interface, the way a user of the model makes them.
    const pellum::Item& model = item;
    EXPECT_EQ(model.Metadata() != nullptr, c.has_md);
    if (c.has_md) {
      EXPECT_EQ(model.Metadata()->MsgID()->String(), "0b");
    }
    if (!c.has_item) {
      EXPECT_EQ(model.Body(), nullptr);
      EXPECT_EQ(model.Category(), nullptr);
      EXPECT_EQ(model.DTime(), nullptr);
      EXPECT_TRUE(model.RemindTimes().empty());
      // The checks below dereference the results, so cases without an item must stop here.
      continue;
    }
    EXPECT_EQ(Text(model.Body()->Bytes()), "hi");
    EXPECT_EQ(model.Category()->String(), "chat");
    // 60000 milliseconds is one minute. As the record holds an offset, Time() on the next line
    // must be empty.
    EXPECT_EQ(model.DTime()->Offset(), base::kMinute);
    EXPECT_FALSE(model.DTime()->Time().has_value());
    const auto reminds = model.RemindTimes();
    // A wrong size ends the test here, before the elements are indexed.
    ASSERT_EQ(reminds.size(), 2u);
    EXPECT_EQ(reminds[0]->Time(), ToTime(Time{5}));
    EXPECT_EQ(reminds[1]->Offset(), 7 * base::kMillisecond);
  }
}

TEST(PellumModelTest, TimeOrOffsetBefore) {
  // Before reads the clock again on its own, a little later than `now`, so the offsets below are
  // compared with wide margins.
  const base::Time now = base::Time::SystemNow();
  // The clock plus one minute lies before `now` plus two, unless about a minute passes between the
  // two readings.
  EXPECT_TRUE(TimeOrOffsetModel({.Offset = 60000}).Before(now + 2 * base::kMinute));
  // One minute from the clock is later than `now` plus 30 seconds, and a slow run only widens the
  // gap.
  EXPECT_FALSE(TimeOrOffsetModel({.Offset = 60000}).Before(now + 30 * base::kSecond));
  // With neither time nor offset the answer is false even for a time an hour ahead.
  EXPECT_FALSE(TimeOrOffsetModel({}).Before(now + base::kHour));
  // A fixed time does not involve the clock: 5 ms is before 6 ms.
  EXPECT_TRUE(TimeOrOffsetModel({.Time = 5}).Before(ToTime(Time{6})));
}

TEST(PellumModelTest, Messages) {
  const Dismissal dismissal{.MsgIDs = base::List<MsgID>({Id("\x01"), Id("\x02")}),
                            .Ranges = base::List<MsgRange>({{.EndTime = {.Time = 9}, .Category = "team"}})};
  const StateUpdateMessageModel update(
      StateUpdateMessage{.Md = kMd, .Creation = FullItem("c").Item, .Dismissal = dismissal});
  EXPECT_EQ(update.Metadata()->InBandMsgType(), 2);
  EXPECT_EQ(update.Creation()->Category()->String(), "c");
  EXPECT_EQ(update.Creation()->Metadata()->MsgID()->String(), "0b") << "the creation carries the update's metadata";
  const auto ids = update.Dismissal()->MsgIDsToDismiss();
  ASSERT_EQ(ids.size(), 2u);
  // Reading the second id also checks that the list's order is kept.
  EXPECT_EQ(ids[1]->String(), "02");
  const auto ranges = update.Dismissal()->RangesToDismiss();
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0]->Category()->String(), "team");
  EXPECT_EQ(ranges[0]->EndTime()->Time(), ToTime(Time{9}));
  // Only the metadata is set, so both optional parts must be null.
  const StateUpdateMessageModel bare(StateUpdateMessage{.Md = kMd});
  EXPECT_EQ(bare.Creation(), nullptr);
  EXPECT_EQ(bare.Dismissal(), nullptr);

  EXPECT_EQ(StateSyncMessageModel(StateSyncMessage{.Md = kMd}).Metadata()->UID()->String(), "0a");

  const InBandMessageModel sync(InBandMessage{.StateSync = StateSyncMessage{.Md = kMd}});
  EXPECT_EQ(sync.ToStateUpdateMessage(), nullptr);
  EXPECT_EQ(sync.ToStateSyncMessage()->Metadata()->MsgID()->String(), "0b");
  // The message has no metadata of its own; it comes from the sync it holds, and with neither part
  // set the result is null.
  EXPECT_EQ(sync.Metadata()->MsgID()->String(), "0b");
  EXPECT_EQ(InBandMessageModel(InBandMessage{}).Metadata(), nullptr);

  const OutOfBandMessageModel oobm(
      OutOfBandMessage{.Uid = kMd.Uid, .System = "files", .Body = base::Bytes::FromString("b")});
  EXPECT_EQ(oobm.UID()->String(), "0a");
  EXPECT_EQ(oobm.System()->String(), "files");
  EXPECT_EQ(Text(oobm.Body()->Bytes()), "b");
  // An empty id, an empty system name and an empty body each read as null.
  const OutOfBandMessageModel empty{OutOfBandMessage{}};
  EXPECT_EQ(empty.UID(), nullptr);
  EXPECT_EQ(empty.System(), nullptr);
  EXPECT_EQ(empty.Body(), nullptr);
}

TEST(PellumModelTest, MergeTakesOnlyVersionOneMessages) {
  InBandMessageModel first(InBandMessage{.StateUpdate = StateUpdateMessage{.Md = kMd}});
  const InBandMessageModel second(InBandMessage{.StateUpdate = StateUpdateMessage{.Creation = FullItem("c").Item}});
  // An Error is true when it holds a failure, so ASSERT_FALSE means that the merge succeeded.
  ASSERT_FALSE(first.Merge(second));
  EXPECT_EQ(first.ToStateUpdateMessage()->Creation()->Category()->String(), "c");
  // The first merge gave `first` a creation, so merging the same message again is a clash.
  EXPECT_EQ(first.Merge(second).Message(), "clash of creations");

  // Implements the interface without being an InBandMessageModel, which is what the cast in Merge
  // must reject. Its own methods are stubs, since Merge fails before using them.
  struct Foreign : pellum::InBandMessage {
    base::Error Merge(const pellum::InBandMessage&) override { return {}; }
    std::shared_ptr<const pellum::Metadata> Metadata() const override { return nullptr; }
    std::shared_ptr<const pellum::StateSyncMessage> ToStateSyncMessage() const override { return nullptr; }
    std::shared_ptr<const pellum::StateUpdateMessage> ToStateUpdateMessage() const override { return nullptr; }
  };
  const base::Error err = first.Merge(Foreign());
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("bad merge; wrong type: ")) << err.Message();
  // Looks only for the class name within the message, because the full text for a type local to a
  // function differs between compilers.
  EXPECT_NE(err.Message().find("Foreign"), std::string::npos) << err.Message();
}

TEST(PellumModelTest, StateQueries) {
  ItemAndMetadata other = FullItem("team.x");
  // A distinct id makes this item findable on its own. The last item in the state keeps the id 0b
  // that the "chat" item also has.
  other.Md->MsgID = Id("\x0d");
  const auto record = std::make_shared<const State>(
      State{.Items = base::List<ItemAndMetadata>({FullItem("chat"), other, ItemAndMetadata{.Md = kMd}})});
  const StateModel state(record);
  EXPECT_EQ(state.ProtocolName(), "pellum.1");
  // The third record has metadata but no item, and still counts.
  EXPECT_EQ(state.Items()->size(), 3u);
  ASSERT_EQ(state.ItemsInCategory(CategoryModel("chat"))->size(), 1u);
  // "team.x" is not in category "team"; only the prefix query on the next line finds it.
  EXPECT_EQ(state.ItemsInCategory(CategoryModel("team"))->size(), 0u);
  ASSERT_EQ(state.ItemsWithCategoryPrefix(CategoryModel("team"))->size(), 1u);
  EXPECT_EQ((*state.ItemsWithCategoryPrefix(CategoryModel("team")))[0]->Category()->String(), "team.x");
  ASSERT_NE(state.GetItem(MsgIDModel(Id("\x0d"))), nullptr);
  EXPECT_EQ(state.GetItem(MsgIDModel(Id("\x0d")))->Category()->String(), "team.x");
  EXPECT_EQ(state.GetItem(MsgIDModel(Id("\x0b")))->Category()->String(), "chat") << "the first of two";
  EXPECT_EQ(state.GetItem(MsgIDModel(Id("\x0e"))), nullptr);
  // Marshalling through the model must give the same bytes as marshalling the record directly.
  EXPECT_EQ(*state.Marshal(), *pellum1::Marshal(*record));
  EXPECT_EQ(state.Hash()->size(), 32u);
  const auto digest = *pellum1::Hash(*record);
  EXPECT_EQ(*state.Hash(), base::Bytes(digest.data(), digest.size()));
  const auto exported = *state.Export();
  // Export returns the interface, so the cast is needed to reach record().
  const auto* same = dynamic_cast<const StateModel*>(exported.get());
  ASSERT_NE(same, nullptr);
  // Comparing addresses, not contents, is what shows that the state is shared.
  EXPECT_EQ(&same->record(), record.get()) << "export copies nothing";
}

}  // namespace
}  // namespace pellum1
