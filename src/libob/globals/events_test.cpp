/*
 * Checks how the global context reacts to login, logout, user changes and shutdown, with fakes in
 * place of the real components. The fixture puts makers for the fakes into the process-wide
 * Makers() table, builds a context and calls Init, and puts the old table back when the test ends.
 * Each login state and track cache the context asks for is also kept in a vector, so tests can
 * count how many were made and steer or inspect them. Log lines caught by the recording logger
 * show the steps that leave no other trace.
 */
#include <gtest/gtest.h>

#include "libob/globals/global_context.h"
#include "libob/util/testing/recording_logger.h"
#include "libob/util/testing/temp_dir.h"

namespace libob {
namespace {

using testing::RecordingLogger;
using testing::ScopedEnv;
using testing::TempDir;

// Written in the form String() gives back, since the tests compare against its result.
const char kEventUID[] = "0123456789abcdef0123456789abcd19";
const char kOtherUID[] = "fedcba9876543210fedcba9876543200";

// Tests write uid directly to change who the current user is. The setters accept and ignore their
// values, so uid changes in no other way.
class FakeDevice : public ActiveDevice {
 public:
  oxbeam1::UID UID() const override {
    std::lock_guard lock(mu);
    return uid;
  }
  bool Valid() const override { return false; }
  base::Result<std::shared_ptr<GenericKey>> SigningKey() const override { return base::NewError("no key"); }
  base::Result<std::shared_ptr<GenericKey>> EncryptionKey() const override { return base::NewError("no key"); }
  base::Error clear(const Account*) override { return {}; }
  base::Error setSigningKey(const Account*, const oxbeam1::UID&, const oxbeam1::DeviceID&,
                            std::shared_ptr<GenericKey>) override {
    return {};
  }
  base::Error setEncryptionKey(const Account*, const oxbeam1::UID&, const oxbeam1::DeviceID&,
                               std::shared_ptr<GenericKey>) override {
    return {};
  }
  base::Error setDeviceName(const Account*, const oxbeam1::UID&, const oxbeam1::DeviceID&,
                            const std::string&) override {
    return {};
  }
  mutable std::mutex mu;
  oxbeam1::UID uid;
};

// Reports the UID it was made for, which is what GetPerUserKeyring compares to decide whether the
// cached keyring can be reused.
class FakeKeyring : public PerUserKeyring {
 public:
  explicit FakeKeyring(oxbeam1::UID uid) : uid_(std::move(uid)) {}
  oxbeam1::UID GetUID() const override { return uid_; }

 private:
  oxbeam1::UID uid_;
};

// Answers from its public fields, so a test arranges a result by setting a field before the call.
// The defaults are success, nobody logged in and no session.
class FakeLoginState : public LoginState {
 public:
  base::Error Account(const std::function<void(LoginContext&)>&, std::string_view) override {
    return base::NewError("no account in this fake");
  }
  void AccountDump() override {}
  base::Error Shutdown() override { return shutdown_err; }
  base::Error Logout() override { return logout_err; }
  base::Result<bool> LoggedInLoad() override { return logged_in; }
  base::Result<oxbeam1::UID> LocalSessionUID(std::string_view) override { return session; }
  bool LoggedIn() override { return logged_in; }
  base::Result<std::optional<SessionTokens>> SessionArgs(std::string_view) override { return std::optional<SessionTokens>(); }
  base::Error InvalidateLocalSession(std::string_view) override { return {}; }
  base::Error LoginWithStoredSecret(const NormalizedUsername&) override { return {}; }
  base::Error ClearActiveDevice(ActiveDevice&, std::string_view request) override {
    // Recorded so that a test can see that the device was cleared through the login state, and
    // with which request name.
    requests.emplace_back(request);
    return {};
  }
  base::Error shutdown_err, logout_err;
  bool logged_in = false;
  oxbeam1::UID session;
  std::vector<std::string> requests;
};

class FakeCache : public MemCache {
 public:
  void Shutdown() override { ++shutdowns; }
  int shutdowns = 0;
};

// Fails only on Shutdown, which lets a test check whose error wins when several steps fail.
class FakeUI : public UI {
 public:
  base::Error Configure() override { return {}; }
  base::Error Shutdown() override { return base::NewError("ui broke"); }
};

// An error from HandleUserChanged makes the context drop the handler, so calls stops growing after
// the first one when fail is true.
class Handler : public UserChangedHandler {
 public:
  explicit Handler(bool fail) : fail_(fail) {}
  base::Error HandleUserChanged(const oxbeam1::UID&) override {
    ++calls;
    return fail_ ? base::NewError("gone") : base::Error();
  }
  int calls = 0;

 private:
  bool fail_;
};

class EventsTest : public ::testing::Test {
 protected:
  // The makers are set before the context is built, because its constructor already asks for an
  // active device. Init then makes the first login state but no track cache; that waits for
  // ConfigureMemCaches or ConfigureCaches.
  EventsTest() : saved_(Makers()) {
    Makers().NewActiveDevice = [this] { return device_; };
    Makers().NewLoginState = [this](GlobalContext&) {
      auto state = std::make_shared<FakeLoginState>();
      login_states_.push_back(state);
      return state;
    };
    Makers().NewPerUserKeyring = [](GlobalContext&, const oxbeam1::UID& uid) -> base::Result<std::shared_ptr<PerUserKeyring>> {
      return std::shared_ptr<PerUserKeyring>(std::make_shared<FakeKeyring>(uid));
    };
    Makers().NewTrackCache = [this](GlobalContext&) {
      auto c = std::make_shared<FakeCache>();
      caches_.push_back(c);
      return c;
    };
    g_ = std::make_unique<GlobalContext>(log_);
    g_->Init();
  }
  // The makers capture this, so the table must stop referring to them before the fixture is gone.
  ~EventsTest() override { Makers() = saved_; }

  // Must be declared before the two variables below, whose values are built from its path, and
  // those before g_, so that they are set when the context is made.
  TempDir dir_;
  ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").c_str()};
  ScopedEnv roaming_{"XDG_CONFIG_HOME", (dir_ / "roaming").c_str()};
  ComponentMakers saved_;
  std::shared_ptr<FakeDevice> device_ = std::make_shared<FakeDevice>();
  std::vector<std::shared_ptr<FakeLoginState>> login_states_;
  std::vector<std::shared_ptr<FakeCache>> caches_;
  std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
  // Declared last, so it is destroyed first, while the logger and the fakes still exist.
  std::unique_ptr<GlobalContext> g_;
};

TEST_F(EventsTest, InitClearsTheActiveDeviceThroughTheLoginState) {
  ASSERT_EQ(login_states_.size(), 1u);
  EXPECT_EQ(login_states_[0]->requests, std::vector<std::string>{"ActiveDevice.clear"});
  // A session UID takes precedence in GetMyUID, so the env's own UID does not matter here.
  login_states_[0]->session = oxbeam1::UID(kEventUID);
  EXPECT_EQ(g_->GetMyUID().String(), kEventUID);
}

// Goes through the three outcomes: no UID gives an error, the same UID gives the same object, and
// another UID gives a new one. The log count of two stands for first and other; again came from
// the cached keyring.
TEST_F(EventsTest, PerUserKeyring) {
  base::Result<std::shared_ptr<PerUserKeyring>> none = g_->GetPerUserKeyring();
  EXPECT_EQ(none.error().Message(), "PerUserKeyring unavailable with no UID");
  device_->uid = oxbeam1::UID(kEventUID);
  auto first = g_->GetPerUserKeyring();
  auto again = g_->GetPerUserKeyring();
  ASSERT_TRUE(first.ok() && again.ok());
  EXPECT_EQ(*first, *again);
  device_->uid = oxbeam1::UID(kOtherUID);
  auto other = g_->GetPerUserKeyring();
  EXPECT_NE(*other, *first);
  EXPECT_EQ((*other)->GetUID().String(), kOtherUID);
  EXPECT_EQ(log_->Count("G#GetPerUserKeyring -> new"), 2u);
}

TEST_F(EventsTest, FailingUserChangedHandlersAreDropped) {
  auto a = std::make_shared<Handler>(false);
  auto b = std::make_shared<Handler>(true);
  auto c = std::make_shared<Handler>(false);
  for (const auto& h : {a, b, c}) g_->AddUserChangedHandler(h);
  g_->UserChanged(oxbeam1::UID(kEventUID));
  // All three are called in the first round, so b's failure did not cut it short. In the second
  // round only a and c are left.
  EXPECT_EQ(a->calls + b->calls + c->calls, 3);
  g_->UserChanged(oxbeam1::UID(kEventUID));
  EXPECT_EQ(a->calls, 2);
  EXPECT_EQ(b->calls, 1);
  EXPECT_EQ(c->calls, 2);
  EXPECT_TRUE(log_->Has(std::string("+ UserChanged(") + kEventUID + ")"));
  g_->KeyfamilyChanged(oxbeam1::UID(kEventUID));  // no notification router: caches only
  EXPECT_TRUE(log_->Has(std::string("- KeyfamilyChanged(") + kEventUID + ")"));
}

// Logs out twice, first with a login state that refuses and then with one that agrees, to show
// that a refusal leaves everything as it was.
TEST_F(EventsTest, LogoutResetsThePerUserState) {
  // Init makes no track cache, so without this there would be nothing for Logout to shut down and
  // replace.
  g_->ConfigureMemCaches();
  ASSERT_EQ(caches_.size(), 1u);
  int logout_hooks = 0;
  // Counts its calls and always fails, so the second logout also shows that a hook's error is
  // logged and not returned.
  class Hook : public LogoutHook {
   public:
    explicit Hook(int* n) : n_(n) {}
    base::Error OnLogout() override {
      ++*n_;
      return base::NewError("hook");
    }
    int* n_;
  };
  g_->AddLogoutHook(std::make_shared<Hook>(&logout_hooks));

  login_states_.back()->logout_err = base::NewError("busy");
  EXPECT_EQ(g_->Logout().Message(), "busy");
  EXPECT_EQ(logout_hooks, 0);  // nothing touched
  EXPECT_EQ(caches_[0]->shutdowns, 0);

  login_states_.back()->logout_err = base::Error();
  ASSERT_FALSE(g_->Logout());
  EXPECT_EQ(logout_hooks, 1);
  EXPECT_TRUE(log_->Has("OnLogout hook error: hook"));
  EXPECT_EQ(caches_[0]->shutdowns, 1);
  EXPECT_EQ(caches_.size(), 2u);         // a new track cache
  EXPECT_EQ(login_states_.size(), 2u);   // a new login state
  EXPECT_TRUE(log_->Has("LocalSigchainGuard#Clear(Logout)"));
}

// logged_in is false by default, so the call succeeds before it gets to loading the user.
TEST_F(EventsTest, LogoutIfRevokedWithNobodyLoggedIn) {
  ASSERT_FALSE(g_->LogoutIfRevoked());
  EXPECT_TRUE(log_->Has("LogoutIfRevoked: skipping check (not logged in)"));
}

TEST_F(EventsTest, ShutdownRunsOnceAndReportsTheFirstError) {
  // The UI's error and that of hook 1 both occur during the same shutdown; the UI comes earlier in
  // the reporting order, so its error is the one expected.
  g_->SetUI(std::make_shared<FakeUI>());
  ASSERT_FALSE(g_->ConfigureCaches());
  ASSERT_FALSE(g_->GetLocalDb()->ForceOpen());
  std::vector<int> order;
  g_->PushShutdownHook([&] {
    order.push_back(1);
    return base::NewError("hook 1");
  });
  g_->PushShutdownHook([&] {
    order.push_back(2);
    return base::Error();
  });
  EXPECT_EQ(g_->Shutdown().Message(), "ui broke");
  // The second hook ran although the first had failed.
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(caches_[0]->shutdowns, 1);
  // The later call reports success, not the stored error, and order still has two entries because
  // the hooks did not run again.
  EXPECT_FALSE(g_->Shutdown());
  EXPECT_TRUE(log_->Has("Skipped shutdown on second call"));
  EXPECT_EQ(order.size(), 2u);
  // The databases are closed for good.
  EXPECT_EQ(g_->GetLocalDb()->Get(DbKey{1, "x"}).error().Message(), "opening a closed DB");
}

// The device has no UID here, so making the keyring fails first; the hooks run all the same. Hook
// 1 returns an error, and hook 2 must still be called after it.
TEST_F(EventsTest, LoginHooksRunInOrder) {
  std::vector<int> order;
  class Hook : public LoginHook {
   public:
    Hook(std::vector<int>* order, int n) : order_(order), n_(n) {}
    base::Error OnLogin() override {
      order_->push_back(n_);
      return n_ == 1 ? base::NewError("first") : base::Error();
    }
    std::vector<int>* order_;
    int n_;
  };
  g_->AddLoginHook(std::make_shared<Hook>(&order, 1));
  g_->AddLoginHook(std::make_shared<Hook>(&order, 2));
  g_->CallLoginHooks();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(log_->Has("OnLogin hook error: first"));
}

}  // namespace
}  // namespace libob
