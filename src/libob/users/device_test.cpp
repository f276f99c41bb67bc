/*
 * Tests the device record on its way from link JSON through merging to link JSON and protocol
 * form. Most tests are tables that compare whole records or whole JSON texts, so a field that
 * changes by mistake fails a case even if no line names it. Absent and empty values are kept apart
 * throughout, because Merge and Export treat a missing name or status differently from an empty
 * one.
 */
#include "libob/users/device.h"

#include <gtest/gtest.h>

namespace libob {
namespace {

const std::string kKid = "0120" + std::string(64, 'a') + "0a";
const std::string kID = "0123456789abcdef0123456789abcd18";

// Takes the parsed value without a check, so the text must be valid JSON, even in tests that
// expect ParseDevice to refuse it.
jsonw::Wrapper Json(std::string_view text) { return jsonw::Wrapper::Unmarshal(text).value(); }

std::string Text(const jsonw::Wrapper& w) { return w.Marshal().value(); }

TEST(DeviceTest, ParseDeviceReadsTheLinkAndStampsBothTimes) {
  const base::Time t = base::Time::FromUnixMilli(1700000000123);
  struct Case {
    std::string json;
    Device want;  // times filled in below
  };
  // The first case carries times 5 and 6 in its JSON, which must both give way to `t`. The
  // expected records name no times, so those start at 0.
  const Case cases[] = {
      {R"({"id":")" + kID + R"(","kid":")" + kKid +
           R"(","name":"desk","status":1,"type":"desktop","ctime":5,"mtime":6})",
       {oxbeam1::DeviceID(kID), oxbeam1::KID(kKid), "desk", 1, "desktop"}},
      // Absent fields stay absent: no name and no status differ from empty ones.
      {R"({"id":")" + kID + R"(","type":"backup"})", {oxbeam1::DeviceID(kID), {}, std::nullopt, std::nullopt, "backup"}},
      {R"({"name":"","status":0})", {{}, {}, "", 0, ""}},
      // A null link gives an empty record that still gets the times.
      {"null", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    base::Result<Device> d = Device::ParseDevice(Json(c.json), t);
    ASSERT_TRUE(d.ok()) << d.error().Message();
    Device want = c.want;
    want.CTime = want.MTime = 1700000000123;
    EXPECT_EQ(*d, want);
  }
  // The zero time stamps 0.
  base::Result<Device> zero = Device::ParseDevice(Json(R"({"ctime":5,"mtime":6})"), base::Time());
  // The JSON's 5 and 6 are dropped here too and not kept as a fallback.
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero->CTime, 0);
  EXPECT_EQ(zero->MTime, 0);
}

TEST(DeviceTest, ParseDeviceRefusesWrongTypes) {
  // All of these parse as JSON, so the refusal comes from decoding into a Device: three fields of
  // the wrong type, then an array and a string in place of an object.
  for (const char* json : {R"({"status":"x"})", R"({"name":7})", R"({"kid":[]})", R"([1])", R"("device")"}) {
    SCOPED_TRACE(json);
    EXPECT_FALSE(Device::ParseDevice(Json(json), base::Time()).ok());
  }
}

TEST(DeviceTest, Merge) {
  // The times 100 and 200 leave room on both sides: 50 is an earlier creation and 300 a later
  // change, while 150 is neither and must leave both as they are.
  const Device base{oxbeam1::DeviceID(kID), oxbeam1::KID(kKid), "desk", 1, "desktop", 100, 200};
  struct Case {
    const char* name;
    Device self;
    Device other;
    Device want;
  };
  const Case cases[] = {
      {"the other's empty fields keep ours, but its empty type wins", base,
       {oxbeam1::DeviceID(kID), {}, std::nullopt, std::nullopt, "", 0, 0},
       {oxbeam1::DeviceID(kID), oxbeam1::KID(kKid), "desk", 1, "", 100, 200}},
      {"the other's fields when set, an earlier creation and a later change", base,
       {{}, oxbeam1::KID("0121" + std::string(64, 'b') + "0a"), "", 2, "mobile", 50, 300},
       {oxbeam1::DeviceID(kID), oxbeam1::KID("0121" + std::string(64, 'b') + "0a"), "", 2, "mobile", 50, 300}},
      {"a later creation and an earlier change are not taken", base,
       {{}, {}, std::nullopt, std::nullopt, "desktop", 150, 150}, base},
      {"no change time of ours takes the other's, even 0",
       {{}, {}, std::nullopt, std::nullopt, "", 0, 0},
       {{}, {}, std::nullopt, std::nullopt, "", 0, 0},
       {{}, {}, std::nullopt, std::nullopt, "", 0, 0}},
      {"no creation time of ours is no earlier one",
       {{}, {}, std::nullopt, std::nullopt, "", 0, 0},
       {{}, {}, std::nullopt, std::nullopt, "", 7, 8},
       {{}, {}, std::nullopt, std::nullopt, "", 0, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device d = c.self;
    d.Merge(c.other);
    EXPECT_EQ(d, c.want);
  }
  // Merging an equal record changes nothing, as its times are neither earlier nor later than ours.
  Device self = base;
  self.Merge(base);
  EXPECT_EQ(self, base);
}

TEST(DeviceTest, ExportLeavesOutTimesAndForSubkeysNameAndType) {
  const Device full{oxbeam1::DeviceID(kID), oxbeam1::KID(kKid), "desk", 1, "desktop", 100, 200};
  const Device bare{oxbeam1::DeviceID(kID), {}, std::nullopt, std::nullopt, "desktop", 100, 200};
  struct Case {
    Device device;
    std::string link;
    std::string want;
  };
  // The comparison is by text, so the expected keys stand in the order Marshal writes them. The
  // bare device shows that an empty key, name and status are left out, and that removing the
  // missing name for a subkey is no error.
  const Case cases[] = {
      {full, "sibkey", R"({"id":")" + kID + R"(","kid":")" + kKid + R"(","name":"desk","status":1,"type":"desktop"})"},
      {full, "subkey", R"({"id":")" + kID + R"(","kid":")" + kKid + R"(","status":1})"},
      {bare, "sibkey", R"({"id":")" + kID + R"(","type":"desktop"})"},
      {bare, "subkey", R"({"id":")" + kID + R"("})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    base::Result<jsonw::Wrapper> w = c.device.Export(c.link);
    ASSERT_TRUE(w.ok()) << w.error().Message();
    EXPECT_EQ(Text(*w), c.want);
  }
  // What is exported reads back as the record, less what was left out.
  base::Result<Device> back = Device::ParseDevice(full.Export("sibkey").value(), base::Time());
  ASSERT_TRUE(back.ok());
  Device want = full;
  // Export dropped the times and the zero time stamps 0, so the record that comes back differs
  // from `full` in these two fields alone.
  want.CTime = want.MTime = 0;
  EXPECT_EQ(*back, want);
}

TEST(DeviceTest, ProtExport) {
  const Device full{oxbeam1::DeviceID(kID), oxbeam1::KID(kKid), "desk", 2, "desktop", 100, 200};
  oxbeam1::Device p = full.ProtExport();
  EXPECT_EQ(p.Type, "desktop");
  EXPECT_EQ(p.DeviceID, oxbeam1::DeviceID(kID));
  EXPECT_EQ(p.CTime, 100);
  EXPECT_EQ(p.MTime, 200);
  EXPECT_EQ(p.Name, "desk");
  EXPECT_EQ(p.Status, 2);
  EXPECT_EQ(p.VerifyKey, oxbeam1::KID(kKid));
  // Device has no field for an encryption key or a last use, so both keep the defaults of the
  // protocol record.
  EXPECT_FALSE(p.EncryptKey.Exists());
  EXPECT_EQ(p.LastUsedTime, 0);

  // The protocol record cannot say "absent": a missing name becomes an empty string, and a missing
  // status becomes 0, the same value as kDeviceStatusNone.
  oxbeam1::Device bare = Device{oxbeam1::DeviceID(kID), {}, std::nullopt, std::nullopt, "backup"}.ProtExport();
  EXPECT_EQ(bare.Name, "");
  EXPECT_EQ(bare.Status, 0);
  EXPECT_FALSE(bare.VerifyKey.Exists());
}

TEST(DeviceTest, StatusStringAndIsActive) {
  struct Case {
    std::optional<int> status;
    std::string text;
    bool active;
  };
  // A missing status and status 0 give different texts. Values outside 0 to 2, negative ones
  // included, are "unknown", and 1 alone counts as active.
  const Case cases[] = {
      {std::nullopt, "<nil>", false}, {0, "none", false},    {1, "active", true},
      {2, "revoked", false},          {3, "unknown", false}, {-1, "unknown", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Device d;
    d.Status = c.status;
    EXPECT_EQ(d.StatusString(), c.text);
    EXPECT_EQ(d.IsActive(), c.active);
  }
}

}  // namespace
}  // namespace libob
