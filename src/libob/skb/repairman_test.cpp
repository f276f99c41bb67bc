/*
 * Drives the repair through its entry function, with a real keyring file, a scripted API server
 * and a fake clock. A test writes a keyring with or without a faulty bundle, scripts the server's
 * replies and runs the repair inside a login-state account step. It then judges the outcome by the
 * posts made, the recorded repair time and, after a full repair, the bundles read back from disk.
 * The passphrase stream and the two server halves are shared between the keyring writer and the
 * replies, so both sides arrive at the same secrets.
 */
#include "libob/skb/repairman.h"

#include <gtest/gtest.h>

#include "ioutil/fs.h"
#include "libob/keyrings/testing/fakes.h"
#include "libob/lksec/lksec.h"
#include "libob/lksec/passphrase_stream.h"
#include "libob/skb/keyring_file.h"
#include "libob/skb/testing/bundles.h"
#include "libob/skb/testing/logged_in.h"

namespace libob {
namespace {

using testing::FakeAPIServer;

constexpr char kRepairUID[] = "2bd806c97f0e00af1a1fc3328fa76319";
constexpr char kRepairDevice[] = "0123456789abcdef0123456789abcd18";
// The second device, whose server half plays the foreign one in the faulty bundle.
constexpr char kOther[] = "fedcba9876543210fedcba9876543218";

std::array<uint8_t, 32> Filled(uint8_t v) {
  std::array<uint8_t, 32> a;
  a.fill(v);
  return a;
}

// Alice's keyring holds a bundle sealed under her own secret and, with
// `faulty`, one sealed under her secret remasked by another device's half.
class RepairmanTest : public ::testing::Test {
 protected:
  RepairmanTest() : t_(testing::KeyringTestMakers(device_)) {
    testing::LogIn(t_, "alice", kRepairUID, kRepairDevice);
    base::SecretBuffer bytes(kPassphraseStreamLen);
    // A fixed pattern 0, 1, 2 and so on, so each LKSec made from the stream derives the same
    // client side. The cast wraps the value after 255.
    for (size_t i = 0; i < bytes.size(); ++i) bytes.mutable_span()[i] = static_cast<uint8_t>(i);
    // Generation 2 has to agree with the passphrase_generation in the device reply, and it comes
    // back as ppgen in the report.
    stream_ = std::make_shared<PassphraseStream>(std::move(bytes), 2);
    // Stands in for the user loader that the client half upload calls. subkey_ is read at the time
    // of the call, not when the hook is set.
    Makers().LoadUser = [this](GlobalContext&, const LoadUserArg&) -> base::Result<std::shared_ptr<User>> {
      auto me = std::make_shared<testing::FakeUser>("alice", oxbeam1::UID(kRepairUID));
      me->device_subkey = subkey_;
      return std::shared_ptr<User>(me);
    };
  }
  ~RepairmanTest() override { InstalledKeyringFunctions() = KeyringFunctions(); }

  void WriteKeyring(bool faulty) {
    // Built from the same stream and server half that the repair will use, so the first bundle is
    // already sealed correctly.
    LKSec lks(stream_.get(), oxbeam1::UID(kRepairUID), &t_.g());
    lks.SetServerHalf(own_);
    lks.SetFullSecret();
    auto file = NewSKBKeyringFile(t_.g(), NewNormalizedUsername("alice"));
    // Seals a fresh bundle under a given secret. The inner LKSec has no stream because the secret
    // is set directly, which allows a secret that this device would not derive itself.
    auto seal = [&](uint8_t seed, const LKSecFullSecret& secret) {
      auto skb = testing::NaclBundle(&t_.g(), kKIDNaclDH, seed);
      LKSec with(nullptr, oxbeam1::UID(kRepairUID), &t_.g());
      with.SetFullSecretValue(secret);
      skb->Priv.Data = *with.Encrypt(skb->Priv.Data.span());
      skb->Priv.Encryption = kSKBEncryptionLKSec;
      EXPECT_FALSE(file->Push(skb));
    };
    seal(1, lks.FullSecret());
    // Same passphrase stream, but masked with other_ in place of own_: this is the bundle that the
    // repair must recognize and seal again.
    if (faulty) seal(2, lks.CorruptedFullSecretForBug3964Testing(other_));
    ASSERT_FALSE(ioutil::MkdirAll(t_.g().GetConfigDir(), 0700));
    ASSERT_FALSE(file->Save());
  }

  void ReplyDevices() {
    // Lists both devices with their halves. The repair needs the foreign half to open the faulty
    // bundle, and this device's own half to form its full secret.
    t_.server().Reply(
        "key/fetch_private",
        FakeAPIServer::OK(base::Format(
            R"("version":1,"private_keys":{},"devices":{)"
            R"("%s":{"type":"desktop","name":"home","status":1,"lks_server_half":"%s","passphrase_generation":2},)"
            R"("%s":{"type":"desktop","name":"work","status":1,"lks_server_half":"%s","passphrase_generation":2}})",
            kRepairDevice, own_.EncodeToHex(), kOther, other_.EncodeToHex())));
  }

  base::Error Run(const PassphraseStream* stream) {
    base::Error err;
    // Two errors are kept apart: that of the account step, which must not occur, and that of the
    // repair, which is captured and returned to the test.
    EXPECT_FALSE(t_.g().GetLoginState()->Account(
        [&](LoginContext& a) { err = RunBug3964Repairman(t_.g(), a, stream); }, "test - repair"));
    return err;
  }

  std::vector<std::string> Posts() {
    std::vector<std::string> out;
    for (const testing::APICall& c : t_.server().Calls()) {
      // Keeps the order of the calls, which the tests compare; the device fetch is not a POST and
      // so does not appear.
      if (c.method == "POST") out.push_back(c.endpoint);
    }
    return out;
  }

  // The fake clock just after the keyring file's last write, to the millisecond
  // that the repair time keeps.
  void ClockAfterTheFile() {
    auto written = StatSKBKeyringMTime(NewNormalizedUsername("alice"), t_.g());
    ASSERT_TRUE(written.ok()) << written.error().Message();
    // The added millisecond makes up for the cut fraction: a file written at 1000.7 ms reads as
    // 1000, and the clock is set to 1001, which is not before the write. At 1000 the visit would
    // look older than the file and the next run would not skip.
    t_.clock().Advance(base::Time::FromUnixMilli(written->UnixMilli() + 1) - t_.clock().Now());
  }

  // Reads back as zero when no visit was recorded, which is what several tests check.
  base::Time RepairTime() { return *t_.g().GetEnv().GetConfig()->GetBug3964RepairTime(NewNormalizedUsername("alice")); }

  std::shared_ptr<testing::FakeActiveDevice> device_ = std::make_shared<testing::FakeActiveDevice>();
  testing::APITestContext t_;
  std::shared_ptr<PassphraseStream> stream_;
  std::shared_ptr<GenericKey> subkey_ = testing::EncryptionKey(5);
  LKSecServerHalf own_{Filled(0x11)};
  LKSecServerHalf other_{Filled(0x5b)};
};

TEST_F(RepairmanTest, NothingHappensWithoutAStreamOrWithTheTestOption) {
  // The keyring is faulty on purpose, so there is work that both runs must leave undone.
  WriteKeyring(true);
  EXPECT_FALSE(Run(nullptr));
  EXPECT_TRUE(t_.log().Has("| Can't run repairman without a passphrase stream"));
  t_.g().TestOptions().NoBug3964Repair = true;
  EXPECT_FALSE(Run(stream_.get()));
  EXPECT_TRUE(t_.log().Has("| short circuit due to test options"));
  EXPECT_EQ(t_.server().Count("key/fetch_private"), 0u);
  EXPECT_TRUE(RepairTime().IsZero());
}

TEST_F(RepairmanTest, ACleanKeyringOnlyRecordsTheVisit) {
  WriteKeyring(false);
  // The visit takes its time from the fake clock while the file has a real write time, so the two
  // must be lined up after the file is written and before the run.
  ClockAfterTheFile();
  ReplyDevices();
  ASSERT_FALSE(Run(stream_.get()));
  EXPECT_TRUE(Posts().empty());
  EXPECT_EQ(RepairTime(), t_.clock().Now());
  // The visit is newer than the file: the next run skips without asking anyone.
  ASSERT_FALSE(Run(stream_.get()));
  EXPECT_TRUE(t_.log().Has("| Repairman already visited after file update; bailing out"));
  // Still one fetch after two runs: the second stopped before it loaded the device details.
  EXPECT_EQ(t_.server().Count("key/fetch_private"), 1u);
}

TEST_F(RepairmanTest, FaultyBundlesAreSealedAgainAndReported) {
  WriteKeyring(true);
  ReplyDevices();
  t_.server().Reply("device/update_lks_client_half", FakeAPIServer::OK(""));
  t_.server().Reply("user/bug_3964_repair", FakeAPIServer::OK(""));
  ASSERT_FALSE(Run(stream_.get()));
  // The client half goes up before the report.
  EXPECT_EQ(Posts(), (std::vector<std::string>{"device/update_lks_client_half", "user/bug_3964_repair"}));
  const testing::APICall report = t_.server().Calls("user/bug_3964_repair").at(0);
  // The list holds the foreign half alone; this device's own half is not reported.
  EXPECT_EQ(report.args.at("lks_server_halves"), other_.EncodeToHex());
  EXPECT_EQ(report.args.at("device_id"), kRepairDevice);
  EXPECT_EQ(report.args.at("ppgen"), "2");
  EXPECT_EQ(t_.server().Calls("device/update_lks_client_half").at(0).args.at("kid"), subkey_->GetKID().String());
  EXPECT_FALSE(RepairTime().IsZero());

  // Every bundle now opens with this device's own secret.
  auto k = LoadLocalSKBKeyring(NewNormalizedUsername("alice"), t_.g());
  ASSERT_TRUE(k.ok());
  // A fresh LKSec, made the way the fixture makes this device's secret, so the check does not lean
  // on state left by the repair.
  LKSec lks(stream_.get(), oxbeam1::UID(kRepairUID), &t_.g());
  lks.SetServerHalf(own_);
  lks.SetFullSecret();
  for (const auto& skb : (*k)->Blocks()) {
    auto opened = lks.decryptForBug3964Repair(skb->Priv.Data.span(), {});
    ASSERT_TRUE(opened.ok()) << opened.error().Message();
    // A nil mask means that the bundle opened without another device's half; for the bundle with
    // seed 2 that holds only once it has been sealed again.
    EXPECT_TRUE(opened->erroneousMask.IsNil());
  }
}

TEST_F(RepairmanTest, AFailedUploadStopsBeforeTheReportAndRecordsNoVisit) {
  WriteKeyring(true);
  ReplyDevices();
  // The upload comes after the new keyring is saved, so this run fails with the file already
  // rewritten, but before the secret store, the visit and the report.
  t_.server().Reply("device/update_lks_client_half", FakeAPIServer::Status(218, "BAD"));
  EXPECT_TRUE(Run(stream_.get()));
  EXPECT_EQ(Posts(), std::vector<std::string>{"device/update_lks_client_half"});
  EXPECT_TRUE(RepairTime().IsZero());
}

}  // namespace
}  // namespace libob
