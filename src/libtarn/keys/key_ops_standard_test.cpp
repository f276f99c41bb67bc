/*
 * Checks KeyOpsStandard against a fake key server: a fetched half comes out only if it matches its
 * ID, and errors from the server or the session come back unchanged. Stores and deletes are
 * compared with the calls that the fake recorded.
 */
#include "libtarn/keys/key_ops_standard.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libtarn/keys/testing/fake_keys.h"
#include "libtarn/keys/testing/key_fixtures.h"

namespace libtarn {
namespace {

using testing::HalfOf;
using testing::MakeKeyDevice;

class KeyOpsStandardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg_.config->SetKeyServer(server_);
    reg_.LogIn(device_);
  }

  testing::KeyRegistry reg_;
  std::shared_ptr<testing::FakeKeyServer> server_ = std::make_shared<testing::FakeKeyServer>();
  KeyOpsStandard ops_{*reg_.config};
  const testing::KeyDevice device_ = MakeKeyDevice(1, "device");
  const base::Context ctx_ = base::Context::Background();
};

TEST_F(KeyOpsStandardTest, GetHandsOutOnlyHalvesThatMatchTheirID) {
  // The ID belongs to HalfOf(1) on this device. The tampered case stores HalfOf(2) under it, so
  // the server finds a half but the check must refuse it.
  TLFCryptKeyServerHalfID id = reg_.IDOf(device_, HalfOf(1));
  base::Error serverDown = base::NewError("server down");
  base::Error loggedOut = base::NewError("logged out");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    base::Error wantExactly;  // when set, the error passed up unchanged
    bool wantOK;
  } cases[] = {
      {"matching half", [&] { server_->Store(id, HalfOf(1)); }, {}, true},
      {"tampered half", [&] { server_->Store(id, HalfOf(2)); }, {}, false},
      {"server error", [&] { server_->calls.FailWith("GetTLFCryptKeyServerHalf", serverDown); }, serverDown, false},
      {"session error",
       [&] {
         // The stored half is the right one, so the session failure is the only thing that can
         // stop the fetch.
         server_->Store(id, HalfOf(1));
         reg_.vevuv->calls.FailWith("GetCurrentSession", loggedOut);
       },
       loggedOut, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server drops the halves and failures of earlier cases. The session fake is shared by
    // all cases, so its failure is lifted separately below.
    server_ = std::make_shared<testing::FakeKeyServer>();
    reg_.config->SetKeyServer(server_);
    reg_.vevuv->calls.FailWith("GetCurrentSession", {});
    c.arrange();
    base::Result<tarncrypto::TLFCryptKeyServerHalf> got = ops_.GetTLFCryptKeyServerHalf(ctx_, id, device_.key);
    ASSERT_EQ(got.ok(), c.wantOK) << got.error().Message();
    if (c.wantOK) {
      EXPECT_EQ(*got, HalfOf(1));
    }
    // An empty error counts as false, so the tampered case checks only that the fetch fails, not
    // with which error.
    if (c.wantExactly) {
      EXPECT_EQ(got.error(), c.wantExactly);
    }
  }
}

TEST_F(KeyOpsStandardTest, PutAndDeleteForwardToTheKeyServer) {
  UserDeviceKeyServerHalves halves;
  halves[device_.uid][device_.key] = HalfOf(1);
  TLFCryptKeyServerHalfID id = reg_.IDOf(device_, HalfOf(1));
  EXPECT_FALSE(ops_.PutTLFCryptKeyServerHalves(ctx_, halves));
  EXPECT_FALSE(ops_.DeleteTLFCryptKeyServerHalf(ctx_, device_.uid, device_.key, id));
  std::vector<std::string> want = {"PutTLFCryptKeyServerHalves(1)",
                                   "DeleteTLFCryptKeyServerHalf(" + device_.uid.String() + " " + id.ID.String() + ")"};
  // Compared before the failing store below, so the list holds just these two calls, in order.
  EXPECT_EQ(server_->calls.Calls(), want);
  base::Error full = base::NewError("full");
  server_->calls.FailWith("PutTLFCryptKeyServerHalves", full);
  EXPECT_EQ(ops_.PutTLFCryptKeyServerHalves(ctx_, halves), full);
}

}  // namespace
}  // namespace libtarn
