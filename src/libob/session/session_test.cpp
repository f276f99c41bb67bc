/*
 * Exercises Session end to end against a temporary session file, a fake API server and a
 * hand-moved clock. The tests write a session file or leave it out, queue replies where the server
 * is to answer, and then compare memory, file, log and the calls received. A second session from
 * NewSession on the same file plays the restarted client. The fixture configures a logged-in user,
 * since Load would otherwise delete the file before reading it.
 */
#include "libob/session/session.h"

#include <gtest/gtest.h>

#include "libob/apiengine/testing/api_context.h"
#include "libob/util/testing/temp_dir.h"

namespace libob {
namespace {

using testing::FakeAPIServer;
using testing::ReadFile;
using testing::WriteFile;

constexpr char kUID[] = "2bd806c97f0e00af1a1fc3328fa76319";
// The ending counts: the same ID ending in 19 instead of 18 is rejected, as the "wrong device
// suffix" case shows.
constexpr char kDevice[] = "0123456789abcdef0123456789abcd18";
// 4000 seconds after the mtime that Valid() writes by default, so such a file is already past the
// 3600-second limit.
constexpr int64_t kStart = 1257894000;

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() { t_.ConfigureUser("alice", kUID, kDevice); }

  std::unique_ptr<Session> NewSession() { return std::make_unique<Session>(&t_.g(), &wall_); }
  void WriteSession(std::string_view json) { WriteFile(t_.SessionFile(), json); }
  jsonw::Wrapper SessionFile() { return jsonw::Wrapper::Unmarshal(ReadFile(t_.SessionFile())).value(); }
  // `more` goes in before the closing brace and must start with its own comma. Passing it drops
  // the default mtime, and a key given twice, such as device_provisioned, relies on the later one
  // winning.
  static std::string Valid(std::string_view more = R"(,"mtime":1257890000)") {
    return base::Format(R"({"session":"tok-1","csrf":"csrf-1","device_provisioned":"%s"%s})", kDevice, more);
  }
  // The capital in "Alice" lets a test see that the name is normalized: GetUsername gives "alice".
  static std::string CheckedOut(std::string_view uid = kUID, std::string_view name = "Alice") {
    return FakeAPIServer::OK(base::Format(R"("logged_in_uid":%q,"username":%q,"csrf_token":"csrf-2")", uid, name));
  }

  testing::APITestContext t_;
  base::FakeClock wall_{base::Time::FromUnix(kStart)};
};

TEST_F(SessionTest, LoadsTheFileIntoMemory) {
  struct Case {
    std::string name;
    std::string file;  // empty: no file
    bool valid;
    int64_t mtime;
    std::string logged;  // a line that must be there
  };
  // Drops the first character, so the ending 18 is intact and only the length, 31, is wrong.
  const std::string short_device = std::string(kDevice).substr(1);
  const std::string wrong_suffix = std::string(kDevice).substr(0, 30) + "19";
  // In the last two cases the expected line names the key after the bad one: Load carries the
  // first error along, so a missing 'session' also marks 'csrf' as bad.
  const Case cases[] = {
      {"missing file", "", false, 0, "No session file found; tried " + t_.SessionFile()},
      {"complete", Valid(), true, 1257890000, "- Loaded session"},
      {"no mtime", Valid(""), true, 0, "- Loaded session"},
      {"mtime not a number", Valid(R"(,"mtime":"soon")"), true, 0, "- Loaded session"},
      {"31-character device", Valid(R"(,"device_provisioned":")" + short_device + "\""), false, 0,
       "Bad 'device_provisioned' value in session file " + t_.SessionFile() + ": Bad Device ID length: 31 (" +
           short_device + ")"},
      {"wrong device suffix", Valid(R"(,"device_provisioned":")" + wrong_suffix + "\""), false, 0,
       "Bad 'device_provisioned' value"},
      {"no token", base::Format(R"({"csrf":"c","device_provisioned":"%s"})", kDevice), false, 0,
       "Bad 'csrf' value in session file " + t_.SessionFile() + ": "},
      {"csrf not a string", base::Format(R"({"session":"t","csrf":{},"device_provisioned":"%s"})", kDevice), false,
       0, "Bad 'device_provisioned' value in session file " + t_.SessionFile() + ": "},
  };
  // The unlink gives each case a fresh start, whatever the case before it wrote.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(t_.SessionFile().c_str());
    if (!c.file.empty()) WriteSession(c.file);
    t_.log().Clear();
    auto s = NewSession();
    // An Error tests true when it holds a failure, so ASSERT_FALSE asks for success here and in
    // the tests below.
    ASSERT_FALSE(s->Load());
    EXPECT_EQ(s->IsValid(), c.valid);
    EXPECT_EQ(s->HasSessionToken(), c.valid);
    if (c.valid) {
      EXPECT_EQ(s->GetToken(), "tok-1");
      EXPECT_EQ(s->GetCsrf(), "csrf-1");
      EXPECT_EQ(s->GetDeviceID().String(), kDevice);
      EXPECT_EQ(s->GetMtime(), base::Time::FromUnix(c.mtime));
      // Also holds for mtime 0: a time read as Unix second 0 differs from one never set.
      EXPECT_FALSE(s->GetMtime().IsZero());
    } else {
      // Rejection is all or nothing: the device ID stays nil even in the "no token" case, where it
      // was well formed.
      EXPECT_TRUE(s->GetDeviceID().IsNil());
      EXPECT_TRUE(s->GetMtime().IsZero());
    }
    // A loaded session knows neither its user nor its name until the server says.
    EXPECT_TRUE(s->GetUID().IsNil());
    EXPECT_FALSE(s->GetUsername().has_value());
    bool seen = false;
    for (const std::string& line : t_.log().texts()) seen = seen || line.starts_with(c.logged);
    EXPECT_TRUE(seen) << t_.AllLogText();
    EXPECT_EQ(t_.AllLogText().find("tok-1"), std::string::npos);
  }
}

// The file stays as it was, and since loaded_ is set despite the failure, the second Load returns
// success while the session is still not valid.
TEST_F(SessionTest, AnUndecodableFileFailsOnce) {
  WriteSession("{not json");
  auto s = NewSession();
  base::Error err = s->Load();
  ASSERT_TRUE(err);
  EXPECT_TRUE(t_.log().Has("Failed to load session file"));
  EXPECT_FALSE(s->IsValid());
  EXPECT_FALSE(s->Load());  // loaded once; later loads skip
  EXPECT_TRUE(t_.log().Has("- Skipped; already loaded"));
  EXPECT_EQ(t_.log().Count("Failed to load session file"), 1u);
  EXPECT_EQ(ReadFile(t_.SessionFile()), "{not json");
}

TEST_F(SessionTest, AFileWithoutAConfiguredLoginIsDeleted) {
  struct Case {
    const char* name;
    const char* user;
    const char* uid;
    const char* device;
  };
  // User and UID are configured and the device alone is empty, which is enough to count as not
  // logged in.
  for (const Case& c : {Case{"no device", "bob", "2bd806c97f0e00af1a1fc3328fa76300", ""}}) {
    SCOPED_TRACE(c.name);
    t_.ConfigureUser(c.user, c.uid, c.device);
    WriteSession(Valid());
    auto s = NewSession();
    ASSERT_FALSE(s->Load());
    EXPECT_FALSE(s->IsValid());
    EXPECT_EQ(testing::Mode(t_.SessionFile()), -1);
    EXPECT_TRUE(t_.log().Has("Session file found but user is not logged in. Deleting session file."));
  }
}

// No Load beforehand: SetLoggedIn reads the file itself, which is how "theme" reaches the new
// file.
TEST_F(SessionTest, SetLoggedInReplacesTheFileKeepingUnknownKeys) {
  WriteSession(Valid(R"(,"mtime":5,"theme":{"dark":true})"));
  auto s = NewSession();
  wall_.Advance(90 * base::kSecond);
  const oxbeam1::DeviceID other = oxbeam1::DeviceIDFromString("fedcba9876543210fedcba9876543218").value();
  ASSERT_FALSE(s->SetLoggedIn("tok-2", "csrf-2", NewNormalizedUsername("alice"),
                              oxbeam1::UIDFromString(kUID).value(), other));
  EXPECT_TRUE(s->IsValid());
  EXPECT_EQ(s->GetToken(), "tok-2");
  EXPECT_EQ(s->GetCsrf(), "csrf-2");
  EXPECT_EQ(s->GetDeviceID(), other);
  EXPECT_EQ(s->GetUID().String(), kUID);
  EXPECT_EQ(s->GetMtime(), base::Time::FromUnix(kStart + 90));

  jsonw::Wrapper file = SessionFile();
  EXPECT_EQ(file.AtKey("session").GetString().value(), "tok-2");
  EXPECT_EQ(file.AtKey("csrf").GetString().value(), "csrf-2");
  EXPECT_EQ(file.AtKey("device_provisioned").GetString().value(), other.String());
  EXPECT_EQ(file.AtKey("mtime").GetInt64().value(), kStart + 90);
  EXPECT_TRUE(file.AtKey("theme").AtKey("dark").GetBool().value());
  EXPECT_EQ(testing::Mode(t_.SessionFile()), 0600);
  for (const std::string& name : testing::Names(t_.dir())) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  // And a new session reads it back.
  auto again = NewSession();
  ASSERT_FALSE(again->Load());
  EXPECT_EQ(again->GetToken(), "tok-2");
}

TEST_F(SessionTest, SetDeviceProvisionedNeedsTheFile) {
  auto s = NewSession();
  const oxbeam1::DeviceID device = oxbeam1::DeviceIDFromString(kDevice).value();
  // The error concerns the file only: memory already has the device, because the field is set
  // before the document is looked for.
  EXPECT_EQ(s->SetDeviceProvisioned(device).Message(), "no session file");
  EXPECT_EQ(s->GetDeviceID(), device);
  EXPECT_TRUE(t_.log().Has(std::string("Local Session:  setting provisioned device id: ") + kDevice));
  ASSERT_FALSE(s->Load());
  ASSERT_FALSE(s->SetDeviceProvisioned(device));
  EXPECT_EQ(SessionFile().AtKey("device_provisioned").GetString().value(), kDevice);
}

TEST_F(SessionTest, TheServerConfirmsAndTheHourOfTrustFollows) {
  // The save is 0 seconds old, so the first request comes from checked_ being false, not from age.
  WriteSession(Valid(base::Format(R"(,"mtime":%d)", kStart)));
  t_.server().Reply("sesscheck", CheckedOut());
  auto s = NewSession();
  // Saved just now, but never confirmed: the server is asked.
  base::Result<bool> valid = s->loadAndCheck();
  ASSERT_TRUE(valid.ok()) << valid.error().Message();
  EXPECT_TRUE(*valid);
  ASSERT_EQ(t_.server().Count("sesscheck"), 1u);
  const testing::APICall call = t_.server().Calls("sesscheck")[0];
  EXPECT_EQ(call.method, "GET");
  EXPECT_EQ(call.session, "tok-1");
  EXPECT_EQ(call.csrf, "csrf-1");
  EXPECT_EQ(s->GetUID().String(), kUID);
  ASSERT_TRUE(s->GetUsername().has_value());
  EXPECT_EQ(s->GetUsername()->String(), "alice");
  EXPECT_EQ(s->GetCsrf(), "csrf-2");
  EXPECT_EQ(SessionFile().AtKey("csrf").GetString().value(), "csrf-2");
  EXPECT_TRUE(t_.log().Has("| Stored session checked out"));

  // 3540 seconds after the confirmation, under the limit of 3600.
  wall_.Advance(59 * base::kMinute);
  ASSERT_TRUE(s->loadAndCheck().ok());
  EXPECT_EQ(t_.server().Count("sesscheck"), 1u);
  EXPECT_TRUE(t_.log().Has("- session is recent, short-circuiting"));
  // Ignores the age, and its save moves mtime to now, so the next hour counts from here.
  ASSERT_TRUE(s->LoadAndForceCheck().ok());
  EXPECT_EQ(t_.server().Count("sesscheck"), 2u);
  wall_.Advance(base::kHour);  // an hour after the last save
  // The age is now exactly 3600 seconds; the comparison is strict, so this asks again.
  ASSERT_TRUE(s->LoadAndCheckIfStale().ok());
  EXPECT_EQ(t_.server().Count("sesscheck"), 3u);
}

TEST_F(SessionTest, AnExpiredSessionIsForgottenWithoutAnError) {
  WriteSession(Valid());
  // The replies are used in turn: the first fills in the username and the UID, the second expires
  // the session. Those two stay, while tokens, time and checked_ are cleared.
  t_.server().Replies("sesscheck", {CheckedOut(), FakeAPIServer::Status(202, "BAD_SESSION")});
  auto s = NewSession();
  ASSERT_TRUE(s->LoadAndForceCheck().ok());
  base::Result<bool> valid = s->LoadAndForceCheck();
  ASSERT_TRUE(valid.ok()) << valid.error().Message();
  EXPECT_FALSE(*valid);
  EXPECT_FALSE(s->IsValid());
  EXPECT_FALSE(s->HasSessionToken());
  EXPECT_TRUE(s->GetMtime().IsZero());
  EXPECT_FALSE(s->IsChecked());
  EXPECT_EQ(s->GetUID().String(), kUID);
  EXPECT_EQ(s->GetUsername()->String(), "alice");
  EXPECT_TRUE(t_.log().Has("Stored session expired"));
  // With no token left, nothing more is asked.
  ASSERT_TRUE(s->loadAndCheck().ok());
  EXPECT_EQ(t_.server().Count("sesscheck"), 2u);
  EXPECT_EQ(SessionFile().AtKey("session").GetString().value(), "tok-1");  // memory only
}

TEST_F(SessionTest, AnUnrecognizedReplyChangesNothing) {
  struct Case {
    const char* name;
    std::string reply;
    std::string error;
  };
  // Each reply has one bad field; the good ones beside it must not be taken over either.
  const Case cases[] = {
      {"no uid", FakeAPIServer::OK(R"("username":"alice","csrf_token":"x")"),
       "Server replied with unrecognized response: "},
      {"bad uid", CheckedOut("2bd806c97f0e00af1a1fc3328fa76318"),
       "Server replied with unrecognized response: Bad UID '2bd806c97f0e00af1a1fc3328fa76318': must end in 0x0 or "
       "0x19"},
      {"no csrf", FakeAPIServer::OK(base::Format(R"("logged_in_uid":%q,"username":"alice")", kUID)),
       "Server replied with unrecognized response: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSession(Valid());
    t_.server().Reply("sesscheck", c.reply);
    auto s = NewSession();
    base::Result<bool> valid = s->LoadAndForceCheck();
    ASSERT_FALSE(valid.ok());
    EXPECT_TRUE(valid.error().Message().starts_with(c.error)) << valid.error().Message();
    EXPECT_TRUE(s->GetUID().IsNil());
    EXPECT_EQ(s->GetCsrf(), "csrf-1");
    EXPECT_EQ(SessionFile().AtKey("csrf").GetString().value(), "csrf-1");
  }
}

TEST_F(SessionTest, TransportFailuresAreRetriedThenReturned) {
  WriteSession(Valid());
  t_.server().Reply("sesscheck", CheckedOut());
  // Two attempts are lost and the third gets the queued reply, which makes 3 calls.
  t_.server().Drop("sesscheck", 2);
  auto s = NewSession();
  base::Result<bool> valid = s->LoadAndForceCheck();
  ASSERT_TRUE(valid.ok()) << valid.error().Message();
  EXPECT_TRUE(*valid);
  EXPECT_EQ(t_.server().Count("sesscheck"), 3u);

  auto failing = NewSession();
  t_.server().Drop("sesscheck", 100);
  valid = failing->LoadAndForceCheck();
  ASSERT_FALSE(valid.ok());
  // The timeout starts at 1 second and is multiplied by 1.5 for each of the 6 attempts: 1.5^6 =
  // 11.390625. With the 3 calls from above, the server has then seen at least 9.
  EXPECT_TRUE(valid.error().Message().starts_with("API network error: doRetry failed, attempts: 6, timeout 11.390625s, last err: ")) << valid.error().Message();
  EXPECT_GE(t_.server().Count("sesscheck"), 9u);
  EXPECT_FALSE(failing->IsChecked());
  EXPECT_TRUE(failing->IsValid());  // as the file left it
}

TEST_F(SessionTest, LogoutRemovesTheFileEvenWhenTheServerFails) {
  struct Case {
    const char* name;
    std::string reply;
    bool fails;
  };
  for (const Case& c : {Case{"server agrees", FakeAPIServer::OK(), false},
                        Case{"server refuses", FakeAPIServer::Status(100, "GENERIC"), true}}) {
    SCOPED_TRACE(c.name);
    WriteSession(Valid());
    t_.server().Reply("logout", c.reply);
    const size_t before = t_.server().Count("logout");
    auto s = NewSession();
    base::Error err = s->Logout();
    EXPECT_EQ(static_cast<bool>(err), c.fails) << err.Message();
    ASSERT_EQ(t_.server().Count("logout"), before + 1);
    const testing::APICall call = t_.server().Calls("logout").back();
    EXPECT_EQ(call.method, "POST");
    // Shows that the token was still there when the request went out; it is wiped only afterwards.
    EXPECT_EQ(call.session, "tok-1");
    EXPECT_EQ(testing::Mode(t_.SessionFile()), -1);
    EXPECT_FALSE(s->IsValid());
    EXPECT_FALSE(s->HasSessionToken());
  }
}

// With no token there is no session to end at the server, and Logout leaves the file alone too.
TEST_F(SessionTest, LogoutWithoutATokenSendsNothing) {
  WriteSession(R"({"csrf":"c"})");
  auto s = NewSession();
  EXPECT_FALSE(s->Logout());
  EXPECT_EQ(t_.server().Count("logout"), 0u);
  EXPECT_EQ(ReadFile(t_.SessionFile()), R"({"csrf":"c"})");
}

TEST_F(SessionTest, LoggedInAndProvisioned) {
  struct Case {
    const char* name;
    std::string file;
    const char* env_device;  // the configured device
    bool want;
    const char* logged;
  };
  // A session confirmed by the server still fails if its device is not the configured one. The
  // middle case has no token, so it never uses its queued reply.
  const Case cases[] = {
      {"valid and matching", Valid(), kDevice, true, nullptr},
      {"not valid", R"({"csrf":"c"})", kDevice, false, nullptr},
      {"other device", Valid(), "fedcba9876543210fedcba9876543218", false, "device id mismatch session <-> env"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t_.ConfigureUser("alice", kUID, c.env_device);
    WriteSession(c.file);
    t_.server().Reply("sesscheck", CheckedOut());
    auto s = NewSession();
    base::Result<bool> ok = s->loadAndCheckProvisioned();
    ASSERT_TRUE(ok.ok()) << ok.error().Message();
    EXPECT_EQ(*ok, c.want);
    if (c.logged != nullptr) {
      EXPECT_TRUE(t_.log().Has(c.logged));
    }
  }
  // The file on disk is complete, but IsLoggedInAndProvisioned doesn't load it; it judges what is
  // already in memory.
  auto fresh = NewSession();
  EXPECT_FALSE(fresh->IsLoggedInAndProvisioned());
  EXPECT_TRUE(t_.log().Has("session s.valid is false"));
}

}  // namespace
}  // namespace libob
