/*
 * Runs the renamer against a fake clock and a fake user service, and checks both the name it
 * builds and the error it returns when the user cannot be loaded. The fixture makes one create op
 * with known writer info, and each test sets the service's answer before it calls ConflictRename.
 */
#include "libtarn/cr/renamer/writer_device_date_conflict_renamer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/clock.h"
#include "libtarn/data/session_info.h"
#include "libtarn/data/testing/values.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/service/testing/fake_oxbeam_service.h"
#include "logger/single_context.h"

namespace libtarn {
namespace {

class RenamerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = NewConfigLocal(InitMode::Default, [](const std::string&) { return std::make_shared<logger::Null>(); },
                             "/root");
    // This is noon UTC on 2017-08-15. The renamer formats local time, so a time near midnight
    // could print another day in the zone of the test machine.
    config_->SetClock(std::make_shared<base::FakeClock>(base::Time::FromUnix(1502798400)));
    config_->SetOxbeamService(service_);
    op_ = *newCreateOp("notes.txt", testing::PointerTo(1), EntryType::File);
    // The verifying key is made from kid_, the same ID that keys the device name in the user
    // record, so the lookup by KID can match.
    op_->setWriterInfo(writerInfo{oxbeam1::MakeTestUID(7), tarncrypto::MakeVerifyingKey(kid_), tarnmd::Revision(3)});
  }
  void TearDown() override { (void)config_->Shutdown(base::Context::Background()); }

  const oxbeam1::KID kid_{"0120" + std::string(64, 'b') + "0a"};
  std::shared_ptr<testing::FakeOxbeamService> service_ = std::make_shared<testing::FakeOxbeamService>();
  std::shared_ptr<ConfigLocal> config_;
  std::shared_ptr<createOp> op_;
};

TEST_F(RenamerTest, NamesWriterDeviceAndDate) {
  struct Case {
    std::string device;
    std::string want;
  };
  for (const Case& c : {Case{"pc1", "notes.conflicted (u1's pc1 copy 2017-08-15).txt"},
                        Case{"", "notes.conflicted (u1's unknown copy 2017-08-15).txt"}}) {
    UserInfo user;
    user.Name = libob::NewNormalizedUsername("u1");
    // An empty device leaves the map without the key, which is the case that must print "unknown".
    if (!c.device.empty()) user.KIDNames[kid_] = c.device;
    service_->calls.Reply("LoadUserPlusKeys", user);
    WriterDeviceDateConflictRenamer renamer(*config_);
    base::Result<std::string> name = renamer.ConflictRename(base::Context::Background(), *op_, "notes.txt");
    ASSERT_TRUE(name.ok()) << name.error().Message();
    EXPECT_EQ(*name, c.want);
  }
  // The user is loaded by the op's writer, polling for no key.
  EXPECT_EQ(service_->calls.Count("LoadUserPlusKeys"), 2u);
}

// The service's error must come back with its message unchanged, not wrapped or replaced by a
// fallback name.
TEST_F(RenamerTest, UserLoadFailureIsReturned) {
  service_->calls.FailWith("LoadUserPlusKeys", base::NewError("no such user"));
  WriterDeviceDateConflictRenamer renamer(*config_);
  base::Result<std::string> name = renamer.ConflictRename(base::Context::Background(), *op_, "notes.txt");
  ASSERT_FALSE(name.ok());
  EXPECT_EQ(name.error().Message(), "no such user");
}

}  // namespace
}  // namespace libtarn
