#include "libob/login/account.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "crypto/nacl/nacl.h"
#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/sig_errors.h"
#include "libob/keyrings/testing/fakes.h"
#include "libob/lksec/lksec.h"
#include "libob/lksec/passphrase_stream.h"
#include "libob/lksec/secure_morwick.h"
#include "libob/localdb/db_key.h"
#include "libob/login/login_state.h"
#include "libob/naclwrap/generic_key.h"
#include "libob/session/login_session.h"
#include "libob/session/session.h"
#include "libob/syncer/secret_syncer.h"
#include "libob/tables/error_values.h"
#include "protocol/oxbeam1/encoding.h"

namespace libob {
namespace {

using testing::FakeAPIServer;

constexpr char kUID[] = "2bd806c97f0e00af1a1fc3328fa76319";
constexpr char kDevice[] = "0123456789abcdef0123456789abcd18";

std::string SaltReply() { return FakeAPIServer::OK(R"("salt":"00ff10","login_session":"c2Vzc2lvbi0x")"); }

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

class AccountTest : public ::testing::Test {
 protected:
  AccountTest()
      : t_([this] {
          Makers().NewActiveDevice = [this] { return device_; };
          Makers().NewSecureMorwick = [](std::span<const uint8_t> pp, std::span<const uint8_t> salt)
              -> base::Result<std::shared_ptr<Morwick>> {
            TARN_ASSIGN_OR_RETURN(auto c, morwick::NewCipherWithCost(pp, base::Bytes(salt), {1024, 8, 1}));
            return WrapMorwickCipher(std::move(c));
          };
          Makers().NewLoginState = &NewContextLoginState;
        }) {
    testing::InstallFakeKeyrings(keyrings_);
  }
  ~AccountTest() override { testing::UninstallFakeKeyrings(); }

  // A completed login of alice, saved in the configuration and the session file.
  void LogIn(Account& a) {
    t_.server().Reply("getsalt", SaltReply());
    ASSERT_FALSE(a.LoadLoginSession("alice"));
    ASSERT_FALSE(a.SaveState("tok-1", "csrf-1", NewNormalizedUsername("alice"), oxbeam1::UID(kUID),
                             oxbeam1::DeviceID(kDevice)));
    ASSERT_TRUE(a.LoggedIn());
  }

  std::shared_ptr<testing::FakeActiveDevice> device_ = std::make_shared<testing::FakeActiveDevice>();
  std::shared_ptr<testing::FakeKeyrings> keyrings_ = std::make_shared<testing::FakeKeyrings>();
  testing::APITestContext t_;
};

TEST_F(AccountTest, OneSaltFetchPerNameForFiveMinutes) {
  Account a(&t_.g());
  t_.server().Replies("getsalt", {SaltReply(), SaltReply(), SaltReply(), SaltReply()});
  ASSERT_FALSE(a.LoadLoginSession("alice"));
  t_.clock().Advance(base::kSecond * 299);
  ASSERT_FALSE(a.LoadLoginSession("alice"));
  EXPECT_EQ(t_.server().Count("getsalt"), 1u);
  t_.clock().Advance(base::kSecond * 1);
  ASSERT_FALSE(a.LoadLoginSession("alice"));
  EXPECT_EQ(t_.server().Count("getsalt"), 2u);
  ASSERT_FALSE(a.LoadLoginSession("bob"));
  EXPECT_EQ(t_.server().Count("getsalt"), 3u);
  a.ClearLoginSession();
  EXPECT_EQ(a.LoginSession(), nullptr);
  ASSERT_FALSE(a.LoadLoginSession("bob"));
  EXPECT_EQ(t_.server().Count("getsalt"), 4u);

  // A failed fetch keeps the held session.
  t_.server().Reply("getsalt", FakeAPIServer::Status(100, "GENERIC"));
  t_.clock().Advance(base::kSecond * 400);
  EXPECT_TRUE(a.LoadLoginSession("carol"));
  ASSERT_NE(a.LoginSession(), nullptr);
  EXPECT_EQ(a.LoginSession()->sessionFor(), "bob");
  EXPECT_EQ(a.CreateLoginSessionWithSalt("carol", base::Bytes(16, 1)).Message(),
            "CreateLoginSessionWithSalt called, but Account already has LoginSession");
  EXPECT_EQ(a.LoginSession()->sessionFor(), "bob");
}

TEST_F(AccountTest, SaveStateFailuresWriteNothing) {
  struct Case {
    const char* name;
    bool login_session;
    bool config_writer;
    std::function<bool(const base::Error&)> is;
  };
  const Case cases[] = {
      {"no login session", false, true,
       [](const base::Error& e) { return e == ErrLoginSessionNotLoaded(); }},
      {"no configuration writer", true, false,
       [](const base::Error& e) { return base::isType<NoConfigWriterError>(e); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Account a(&t_.g());
    if (c.login_session) {
      t_.server().Reply("getsalt", SaltReply());
      ASSERT_FALSE(a.LoadLoginSession("alice"));
    }
    std::shared_ptr<ConfigWriter> saved = t_.g().GetEnv().GetConfigWriter();
    if (!c.config_writer) t_.g().GetEnv().SetConfig(t_.g().GetEnv().GetConfig(), nullptr);
    base::Error err = a.SaveState("tok-1", "csrf-1", NewNormalizedUsername("alice"), oxbeam1::UID(kUID),
                                  oxbeam1::DeviceID(kDevice));
    if (!c.config_writer) t_.g().GetEnv().SetConfig(t_.g().GetEnv().GetConfig(), saved);
    EXPECT_TRUE(c.is(err)) << err.Message();
    EXPECT_FALSE(Exists(t_.SessionFile()));
    EXPECT_TRUE(t_.g().GetEnv().GetUID().IsNil());
    EXPECT_FALSE(a.LoggedIn());
  }
}

TEST_F(AccountTest, SaveStateRecordsTheLogin) {
  Account a(&t_.g());
  LogIn(a);
  EXPECT_EQ(t_.g().GetEnv().GetUID(), oxbeam1::UID(kUID));
  EXPECT_TRUE(Exists(t_.SessionFile()));
  ASSERT_NE(a.LoginSession(), nullptr);
  EXPECT_TRUE(a.LoginSession()->cleared());
  EXPECT_TRUE(LoginSession::Salt(a.LoginSession()).ok());
  EXPECT_EQ(a.GetUID(), oxbeam1::UID(kUID));
}

TEST_F(AccountTest, EnsureUsernameLogsOutForAnotherUser) {
  Account a(&t_.g());
  LogIn(a);
  Session* before = &a.LocalSession();
  a.EnsureUsername(NewNormalizedUsername("alice"));
  EXPECT_EQ(&a.LocalSession(), before);
  EXPECT_TRUE(a.LoggedIn());
  t_.server().Reply("logout", FakeAPIServer::OK());
  a.EnsureUsername(NewNormalizedUsername("bob"));
  EXPECT_EQ(t_.server().Count("logout"), 1u);
  EXPECT_FALSE(a.LoggedIn());
  ASSERT_TRUE(a.LocalSession().GetUsername().has_value());
  EXPECT_EQ(a.LocalSession().GetUsername()->String(), "bob");
  EXPECT_EQ(a.LoginSession(), nullptr);
}

TEST_F(AccountTest, LogoutDropsEverythingEvenWhenTheServerFails) {
  for (bool server_fails : {false, true}) {
    SCOPED_TRACE(server_fails ? "server fails" : "server agrees");
    Account a(&t_.g());
    LogIn(a);
    auto stretched = StretchPassphrase(&t_.g(), "hunter2", base::Bytes(16, 1));
    ASSERT_TRUE(stretched.ok()) << stretched.error().Message();
    a.CreateStreamCache(stretched->morwick, stretched->stream);
    ASSERT_FALSE(a.SetUnlockedPaperKey(testing::SigningKey(1), testing::EncryptionKey(2)));
    keyrings_->File("alice");
    ASSERT_TRUE(a.Keyring().ok());
    const int clears = device_->state().clears;
    t_.server().Reply("logout", server_fails ? FakeAPIServer::Status(100, "GENERIC") : FakeAPIServer::OK());
    base::Error err = a.Logout();
    EXPECT_EQ(static_cast<bool>(err), server_fails) << err.Message();
    EXPECT_FALSE(Exists(t_.SessionFile()));
    EXPECT_FALSE(a.LoggedIn());
    EXPECT_EQ(a.LoginSession(), nullptr);
    EXPECT_EQ(a.PassphraseStreamCache(), nullptr);
    EXPECT_EQ(a.LKSec(), nullptr);
    EXPECT_FALSE(a.SecretSyncer().keys().has_value());
    EXPECT_EQ(a.GetUnlockedPaperSigKey(), nullptr);
    EXPECT_EQ(a.GetUnlockedPaperEncKey(), nullptr);
    EXPECT_EQ(device_->state().clears, clears + 1);
    const size_t loads = keyrings_->loads().size();
    a.EnsureUsername(NewNormalizedUsername("alice"));
    ASSERT_TRUE(a.Keyring().ok());
    EXPECT_EQ(keyrings_->loads().size(), loads + 1);  // the keyring was dropped
  }
}

TEST_F(AccountTest, StreamCacheAndGeneration) {
  Account a(&t_.g());
  EXPECT_EQ(a.GetStreamGeneration(), 0);
  a.SetStreamGeneration(4, true);
  EXPECT_FALSE(t_.log().Has("Passphrase stream was nil; unexpected"));
  a.SetStreamGeneration(4, false);
  EXPECT_TRUE(t_.log().Has("Passphrase stream was nil; unexpected"));
  EXPECT_EQ(a.PassphraseStream(), nullptr);
  EXPECT_EQ(a.CreateStreamCacheViaStretch("pw"), ErrLoginSessionNotLoaded());

  ASSERT_FALSE(a.CreateLoginSessionWithSalt("alice", base::Bytes(16, 3)));
  ASSERT_FALSE(a.CreateStreamCacheViaStretch("hunter2"));
  ASSERT_NE(a.LKSec(), nullptr);
  std::shared_ptr<PassphraseStream> first = a.PassphraseStreamRef();
  a.SetStreamGeneration(7, false);
  EXPECT_EQ(a.GetStreamGeneration(), 7);
  ASSERT_FALSE(a.CreateStreamCacheViaStretch("another"));  // a valid cache stays
  EXPECT_EQ(a.PassphraseStreamRef(), first);
  std::shared_ptr<PassphraseStream> copy = a.PassphraseStream();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, first);
  EXPECT_EQ(copy->Generation(), 7);

  // The stream's own forms.
  oxbeam1::PassphraseStream exported = first->Export();
  EXPECT_EQ(exported.Generation, 7);
  EXPECT_TRUE(base::ConstantTimeEqual(exported.PassphraseStream.span(), first->bytes()));
  auto lksec = first->ToLKSec(&t_.g(), oxbeam1::UID(kUID));
  ASSERT_TRUE(lksec.ok());
  EXPECT_TRUE((*lksec)->ClientHalf().Equal(first->LksClientHalf()));
  EXPECT_EQ((*lksec)->Generation(), 7);
  EXPECT_TRUE((*lksec)->ServerHalf().IsNil());
  PassphraseStream short_stream(base::SecretBuffer(std::vector<uint8_t>(100, 1)));
  EXPECT_EQ(short_stream.ToLKSec(&t_.g(), oxbeam1::UID(kUID)).error().Message(), "Wrong LKSecClientHalf len: 4 != 32");

  // The client half sealed for recovery opens with the key's secret part.
  std::shared_ptr<GenericKey> enc = testing::EncryptionKey(9);
  auto sealed = (*lksec)->EncryptClientHalfRecovery(*enc);
  ASSERT_TRUE(sealed.ok()) << sealed.error().Message();
  auto opened = enc->DecryptFromString(*sealed);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_TRUE(base::ConstantTimeEqual(opened->plaintext.span(), first->LksClientHalf().Bytes()));
  LKSec none(nullptr, oxbeam1::UID(kUID), &t_.g());
  EXPECT_EQ(none.EncryptClientHalfRecovery(*enc).error().Message(), "Nil LKS Client Half");

  a.CreateStreamCache(nullptr, copy);
  EXPECT_TRUE(t_.log().Has("Account.CreateStreamCache overwriting existing StreamCache"));
  a.ClearStreamCache();
  EXPECT_EQ(a.PassphraseStreamCache(), nullptr);
  EXPECT_EQ(a.LKSec(), nullptr);
  EXPECT_EQ(a.LKSecUnlock(base::Bytes(40, 0)).error().Message(), "LKSecUnlock: no lksec in account");
}

// A box sealed under the full secret remasked by a device's server half
// opens through the account's syncer, with or without a login context.
TEST_F(AccountTest, LKSecRecoversThroughTheAccountsSyncer) {
  const std::string half(64, '5');
  ServerPrivateKeys keys;
  ASSERT_FALSE(keys.UnmarshalJSON(FakeAPIServer::OK(
      base::Format(R"("version":1,"private_keys":{},"devices":{"%s":{"type":"desktop","name":"home","status":1,)"
                   R"("lks_server_half":"%s","passphrase_generation":3,"last_used_time":5}})",
                   kDevice, half))));
  ASSERT_FALSE(t_.g().GetLocalDb()->PutObj(DbKey{ObjTypeSyncedSecretKeys, kUID}, {}, keys));

  auto lksec = std::make_shared<LKSec>(nullptr, oxbeam1::UID(kUID), &t_.g());
  lksec->SetFullSecretValue(LKSecFullSecret(std::array<uint8_t, 32>{9}));
  LKSecServerHalf server_half = NewLKSecServerHalfFromHex(half).value();
  std::array<uint8_t, 24> nonce{};
  base::Bytes sealed(nonce.begin(), nonce.end());
  sealed.Append(nacl::SecretBoxSeal(base::AsBytes("old key"), nonce,
                                    lksec->CorruptedFullSecretForBug3964Testing(server_half).Bytes().first<32>()));

  Account a(&t_.g());
  a.SetLKSec(lksec);
  auto unlocked = a.LKSecUnlock(sealed);
  ASSERT_TRUE(unlocked.ok()) << unlocked.error().Message();
  EXPECT_EQ(std::string(unlocked->plaintext.span().begin(), unlocked->plaintext.span().end()), "old key");

  auto decrypted = lksec->Decrypt(nullptr, sealed);
  ASSERT_TRUE(decrypted.ok()) << decrypted.error().Message();
  EXPECT_TRUE(decrypted->erroneousMask == server_half);
  EXPECT_EQ(t_.log().Count("* LoginState running account request: acctReq LKSec#loadSecretSyncer ["), 1u);
}

TEST_F(AccountTest, PaperKeysLastAnHourWithoutUse) {
  Account a(&t_.g());
  ASSERT_FALSE(a.SetUnlockedPaperKey(testing::SigningKey(1), testing::EncryptionKey(2)));
  t_.clock().Advance(base::kMinute * 59);
  EXPECT_NE(a.GetUnlockedPaperSigKey(), nullptr);  // restarts the signing key's hour
  a.clean();
  EXPECT_NE(a.GetUnlockedPaperEncKey(), nullptr);
  t_.clock().Advance(base::kMinute * 60);
  a.clean();  // exactly an hour: kept
  EXPECT_TRUE(t_.log().Count("Cleaned out key") == 0);
  t_.clock().Advance(base::kMinute * 1);
  a.clean();
  EXPECT_EQ(t_.log().Count("Cleaned out key \"paper encryption key\" at "), 1u);
  EXPECT_EQ(a.GetUnlockedPaperEncKey(), nullptr);
  t_.clock().Advance(base::kMinute * 1);
  a.clean();  // 61 minutes after the signing key's last use
  EXPECT_EQ(a.GetUnlockedPaperSigKey(), nullptr);
  EXPECT_EQ(t_.log().Count("Cleaned out key \"paper signing key\" at "), 1u);

  // A failing clear of the active device still drops the paper keys.
  ASSERT_FALSE(a.SetUnlockedPaperKey(testing::SigningKey(1), testing::EncryptionKey(2)));
  device_->clear_error = base::NewError("refused");
  a.ClearCachedSecretKeys();
  EXPECT_EQ(a.GetUnlockedPaperSigKey(), nullptr);
  EXPECT_TRUE(t_.log().Has("error clearing ActiveDevice: refused"));
}

TEST_F(AccountTest, ACancelledPromptIsSkippedForFiveMinutes) {
  Account a(&t_.g());
  EXPECT_FALSE(a.SkipSecretPrompt());
  a.SecretPromptCanceled();
  t_.clock().Advance(base::kMinute * 4);
  EXPECT_TRUE(a.SkipSecretPrompt());
  t_.clock().Advance(base::kMinute * 2);
  EXPECT_FALSE(a.SkipSecretPrompt());
  EXPECT_FALSE(a.SkipSecretPrompt());
}

TEST_F(AccountTest, LockedLocalSecretKey) {
  auto family = std::make_shared<testing::FakeKeyFamily>();
  std::shared_ptr<GenericKey> sib = testing::SigningKey(1);
  family->sibkeys[kDevice] = sib;
  auto me = std::make_shared<testing::FakeUser>("alice", oxbeam1::UID(kUID), family);
  auto no_family = std::make_shared<testing::FakeUser>("alice", oxbeam1::UID(kUID));
  auto dave = std::make_shared<testing::FakeUser>("dave", oxbeam1::UID(kUID), family);  // no device configured
  keyrings_->File("dave");
  std::shared_ptr<testing::FakeKeyringFile> file = keyrings_->File("alice");
  auto bundle = std::make_shared<testing::FakeSKB>("device");
  auto pgp = std::make_shared<testing::FakeSKB>("pgp");

  struct Case {
    const char* name;
    std::shared_ptr<User> user;
    SecretKeyType type;
    bool in_keyring;
    std::string error;  // empty: no error
    std::shared_ptr<testing::FakeSKB> want;
  };
  const Case cases[] = {
      {"device key in the keyring", me, SecretKeyType::kDeviceSigningKey, true, "", bundle},
      {"device key not in the keyring", me, SecretKeyType::kDeviceSigningKey, false, "", nullptr},
      {"no device configured", dave, SecretKeyType::kDeviceSigningKey, true, "Could not get device id", nullptr},
      {"no encryption subkey", me, SecretKeyType::kDeviceEncryptionKey, true, "no encryption subkey", nullptr},
      {"no key family", no_family, SecretKeyType::kDeviceSigningKey, true, "not found for alice", nullptr},
      {"a PGP key is searched for", me, SecretKeyType::kPGPKey, true, "", pgp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t_.ConfigureUser("alice", kUID, kDevice);
    file->by_kid.clear();
    if (c.in_keyring) file->by_kid[sib->GetKID().String()] = bundle;
    file->searched = {pgp};
    bundle->uid = pgp->uid = oxbeam1::UID();
    Account a(&t_.g());
    SecretKeyArg arg{c.user, c.type, "", false};
    auto got = a.LockedLocalSecretKey(arg);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(got.error().Message().find(c.error) != std::string::npos) << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->get(), c.want.get());
    if (c.want) {
      EXPECT_EQ(c.want->uid, oxbeam1::UID(kUID));
    }
  }
  Account a(&t_.g());
  auto err = a.LockedLocalSecretKey(SecretKeyArg{no_family, SecretKeyType::kDeviceSigningKey, "", false});
  EXPECT_TRUE(base::isType<KeyFamilyError>(err.error()));
  EXPECT_TRUE(t_.log().Has("No ComputedKeyFamily found for alice"));

  // Another user's key logs the session's user out first.
  Account b(&t_.g());
  LogIn(b);
  t_.server().Reply("logout", FakeAPIServer::OK());
  keyrings_->File("bob");
  auto bob = std::make_shared<testing::FakeUser>("bob", oxbeam1::UID("3bd806c97f0e00af1a1fc3328fa76319"), family);
  (void)b.LockedLocalSecretKey(SecretKeyArg{bob, SecretKeyType::kPGPKey, "", false});
  EXPECT_EQ(t_.server().Count("logout"), 1u);
  EXPECT_EQ(keyrings_->loads().back(), "bob");
}

TEST_F(AccountTest, SetCachedSecretKeyAndDeviceNames) {
  t_.ConfigureUser("alice", kUID, kDevice);
  auto family = std::make_shared<testing::FakeKeyFamily>();
  std::shared_ptr<GenericKey> sig = testing::SigningKey(1);
  std::shared_ptr<GenericKey> enc = testing::EncryptionKey(2);
  auto me = std::make_shared<testing::FakeUser>("alice", oxbeam1::UID(kUID), family);
  Device named{oxbeam1::DeviceID(kDevice), sig->GetKID(), std::string("laptop"), 1, "desktop", 0, 0};
  Device unnamed = named;
  unnamed.Description = std::string();

  struct Case {
    const char* name;
    SecretKeyType type;
    std::shared_ptr<GenericKey> key;
    const Device* device;
    std::optional<std::optional<Device>> family_device;  // absent: the family errs
    std::string error;
    std::string device_name;  // what the active device ends with
  };
  Device from_family = named;
  from_family.Description = std::string("desk");
  Device nameless = named;
  nameless.Description.reset();
  const Case cases[] = {
      {"named device", SecretKeyType::kDeviceSigningKey, sig, &named, std::nullopt, "", "laptop"},
      {"empty name falls back to the family", SecretKeyType::kDeviceSigningKey, sig, &unnamed,
       std::optional<Device>(from_family), "", "desk"},
      {"the family finds no device", SecretKeyType::kDeviceSigningKey, sig, &unnamed,
       std::optional<std::optional<Device>>(std::nullopt), "", ""},
      {"the family's device has no name", SecretKeyType::kDeviceSigningKey, sig, nullptr,
       std::optional<Device>(nameless), "", ""},
      {"the family errs", SecretKeyType::kDeviceSigningKey, sig, nullptr, std::nullopt, "", ""},
      {"encryption key", SecretKeyType::kDeviceEncryptionKey, enc, nullptr, std::nullopt, "", ""},
      {"no key", SecretKeyType::kDeviceSigningKey, nullptr, nullptr, std::nullopt,
       "cache of nil secret key attempted", ""},
      {"PGP key", SecretKeyType::kPGPKey, sig, nullptr, std::nullopt, "attempt to cache invalid key type: 2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    family->devices.clear();
    if (c.family_device) family->devices[sig->GetKID().String()] = *c.family_device;
    Account a(&t_.g());
    ASSERT_FALSE(device_->clear(&a));
    LogIn(a);
    base::Error err = a.SetCachedSecretKey(SecretKeyArg{me, c.type, "", false}, c.key, c.device);
    EXPECT_EQ(err ? err.Message() : "", c.error);
    if (!c.error.empty()) continue;
    const auto state = device_->state();
    EXPECT_EQ(state.uid, oxbeam1::UID(kUID));
    EXPECT_EQ(state.device, oxbeam1::DeviceID(kDevice));
    EXPECT_EQ(state.name, c.device_name);
    EXPECT_EQ(c.type == SecretKeyType::kDeviceSigningKey ? state.signing : state.encryption, c.key);
  }
  Account a(&t_.g());
  EXPECT_EQ(a.deviceNameLookup(nullptr, nullptr, *sig), "");
  EXPECT_TRUE(t_.log().Has("deviceNameLookup: me is nil, skipping device name lookup"));
}

// A whole login's worth of work logs none of its secrets.
TEST_F(AccountTest, NoSecretReachesTheLog) {
  const std::string half(64, '7');
  const std::string bundle = "c2VjcmV0LWJ1bmRsZS1ieXRlcw==";
  Account a(&t_.g());
  LogIn(a);
  auto stretched = StretchPassphrase(&t_.g(), "hunter2", base::Bytes(16, 1));
  ASSERT_TRUE(stretched.ok());
  a.CreateStreamCache(stretched->morwick, stretched->stream);
  const std::string stream_hex = oxbeam1::HexEncode(stretched->stream->bytes().first(16));
  t_.server().Reply("key/fetch_private",
                    FakeAPIServer::OK(base::Format(
                        R"("version":2,"private_keys":{"k1":{"kid":"k1","key_type":2,"bundle":"%s"}},)"
                        R"("devices":{"%s":{"type":"desktop","name":"home","status":1,"lks_server_half":"%s",)"
                        R"("passphrase_generation":1,"last_used_time":5}})",
                        bundle, kDevice, half)));
  ASSERT_FALSE(a.RunSecretSyncer(oxbeam1::UID(kUID)));
  ASSERT_TRUE(a.SecretSyncer().keys().has_value());
  a.SecretSyncer().DumpPrivateKeys();
  t_.server().Reply("sesscheck", FakeAPIServer::OK(base::Format(R"("logged_in":true,"uid":"%s")", kUID)));
  (void)a.LoggedInLoad();
  t_.server().Reply("logout", FakeAPIServer::OK());
  ASSERT_FALSE(a.Logout());

  const std::string text = t_.AllLogText();
  ASSERT_TRUE(text.find("| upgrade to version -> 2") != std::string::npos);  // the syncer did log
  for (const std::string& secret : {std::string("tok-1"), std::string("csrf-1"), std::string("c2Vzc2lvbi0x"),
                                    std::string("session-1"), half, bundle, std::string("hunter2"), stream_hex}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace libob
