// The push records' wire form and deep copies, read back by an independent
// MessagePack decoder.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "protocol/oxbeam1/testing/round_trip_check.h"
#include "protocol/oxbeam1/testing/wire_view.h"
#include "protocol/pellum1/all_records.h"
#include "protocol/pellum1/incoming.h"

namespace pellum1 {
namespace {

using Keys = std::vector<std::string>;
using oxbeam1::testing::WireView;
using oxbeam1::wiretest::Encode;

// The incoming protocol is an interface over these records, nothing more.
static_assert(std::is_abstract_v<IncomingInterface>);

TEST(PellumRecordsTest, WireKeysInByteOrder) {
  // The creation and dismissal are optional and leave no key when unset. Metadata is a plain
  // member, so its key is written even when it is empty.
  EXPECT_EQ(WireView(Encode(StateUpdateMessage{})).Keys(), Keys{"md"});
  EXPECT_EQ(WireView(Encode(Metadata{})).Keys(), (Keys{"ctime", "deviceID", "inBandMsgType", "msgID", "uid"}));
  EXPECT_EQ(WireView(Encode(Item{})).Keys(), (Keys{"body", "category", "dtime", "remindTimes"}));
  // Both parts are optional here, so an empty record encodes as a map with no keys.
  EXPECT_EQ(WireView(Encode(ItemAndMetadata{})).Keys(), Keys{});
  EXPECT_EQ(WireView(Encode(TimeOrOffset{})).Keys(), (Keys{"offset", "time"}));
  EXPECT_EQ(WireView(Encode(SyncArg{})).Keys(), (Keys{"ctime", "deviceid", "uid"}));
  EXPECT_EQ(WireView(Encode(StateByCategoryPrefixArg{})).Keys(),
            (Keys{"categoryPrefix", "deviceid", "timeOrOffset", "uid"}));
  EXPECT_EQ(WireView(Encode(Message{.Ibm = InBandMessage{}})).Keys(), Keys{"ibm"});
  EXPECT_EQ(WireView(Encode(MsgRange{})).Keys(), (Keys{"category", "endTime"}));
  EXPECT_EQ(WireView(Encode(ConnectedDevice{})).Keys(),
            (Keys{"deviceID", "devicePlatform", "deviceType", "userAgent"}));
}

TEST(PellumRecordsTest, DeepCopyDropsEmptiesAndSharesNothing) {
  // Builds a list that is empty but not null, and SetPresent does the same for the body, since the
  // records tell the two apart.
  Item item{.RemindTimes = base::List<TimeOrOffset>::Empty(), .Body = base::Bytes::FromString("")};
  item.Body.SetPresent();
  const Item copy = DeepCopy(item);
  // The copy turns both into null, which is then written as nil.
  EXPECT_TRUE(copy.Body.is_null());
  EXPECT_TRUE(copy.RemindTimes.is_null());
  WireView wire(Encode(copy));
  EXPECT_TRUE(wire["body"].IsNil());
  EXPECT_TRUE(wire["remindTimes"].IsNil());

  Metadata md{.MsgID = MsgID(base::Bytes{1, 2})};
  Metadata md_copy = DeepCopy(md);
  // Different buffer addresses show that the id's bytes were copied, not shared.
  ASSERT_NE(md_copy.MsgID.bytes().data(), md.MsgID.bytes().data());
  Item reminded{.RemindTimes = {TimeOrOffset{.Time = 5}}};
  Item reminded_copy = DeepCopy(reminded);
  // Writing through the copy must leave the original's list at 5.
  reminded_copy.RemindTimes[0].Time = 6;
  EXPECT_EQ(reminded.RemindTimes[0].Time, 5);
}

TEST(PellumRecordsTest, EveryRecordRoundTripsWithAscendingKeys) {
  // Record types are covered through the AllRecords list, so one that is not in it is not checked
  // here.
  oxbeam1::wiretest::RoundTripShard<0, 1>(AllRecords{});
}

}  // namespace
}  // namespace pellum1
