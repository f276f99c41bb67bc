/*
 * Runs rekeyFolder against in-memory fakes and checks the key calls it makes, the outcome it
 * returns and the entries left in the folder's metadata. A test usually builds a folder keyed for
 * one set of devices, then has the service fake report another set, and the difference is what the
 * rekey must act on. RecordingKeys serves as both key getter and KeyOps, so lookups, puts and
 * deletes land in one ordered list that tests compare exactly. Where devices are compared, the
 * service's device list and the session must be set before Rekey is called.
 */
#include "libtarn/keys/folder_rekey.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/crypto/testing/fake_crypto.h"
#include "libtarn/errors/errors.h"
#include "libtarn/keys/key_ops.h"
#include "libtarn/keys/testing/fake_keys.h"
#include "libtarn/md/testing/fake_md.h"
#include "libtarn/md/testing/folder_fixtures.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/reporter/testing/fake_reporter.h"
#include "libtarn/vevuv/testing/fake_vevuv.h"

namespace libtarn {
namespace {

using testing::TestCodec;
using testing::TestCrypto;
using testing::TestDevice;

using testing::kAlice;
// The number picks the user and the string the device, so this is a second device of the user in
// kAlice, with a key of its own.
const TestDevice kAliceDesk = testing::Device(1, "alice-desk");
using testing::kBob;
const TestDevice kBobTablet = testing::Device(2, "bob-tablet");
using testing::kCarol;
const TestDevice kCarolPhone = testing::Device(3, "carol-phone");

libob::NormalizedUsername UsernameOf(const std::string& n) { return libob::NewNormalizedUsername(n); }

// Keyed by uid. The helpers that use at() throw for a user who is not listed here, so a new test
// user needs a row first.
const std::map<std::string, std::string> kNames = {
    {kAlice.uid.String(), "alice"}, {kBob.uid.String(), "bob"}, {kCarol.uid.String(), "carol"}};

// The users' names and current devices as the service knows them.
class NamedDevicesVEVUV : public testing::FakeVEVUV {
 public:
  base::Result<libob::NormalizedUsername> GetNormalizedUsername(const base::Context&,
                                                                const oxbeam1::UserOrTeamID& id) override {
    auto it = kNames.find(id.String());
    if (it == kNames.end()) return base::Errorf("no user %s", id.String());
    return UsernameOf(it->second);
  }
  // The base fake goes first, and an error from it ends the call before the name is looked up.
  base::Result<ResolvedAssertion> Identify(const base::Context& ctx, const std::string& assertion,
                                           const std::string& reason) override {
    TARN_RETURN_IF_ERROR(testing::FakeVEVUV::Identify(ctx, assertion, reason).error());
    // The map is keyed by uid, so finding a name takes a scan. Only a plain name matches.
    for (const auto& [uid, name] : kNames) {
      if (name == assertion) return ResolvedAssertion{UsernameOf(name), oxbeam1::UserOrTeamID(uid)};
    }
    return base::Errorf("no user %s", assertion);
  }
  // A user with no entry in `devices` gets an empty list, not an error, which is how a test shows
  // someone with no current device.
  base::Result<std::vector<tarncrypto::CryptPublicKey>> GetCryptPublicKeys(const base::Context& ctx,
                                                                           const oxbeam1::UID& uid) override {
    TARN_RETURN_IF_ERROR(testing::FakeVEVUV::GetCryptPublicKeys(ctx, uid).error());
    std::vector<tarncrypto::CryptPublicKey> keys;
    for (const TestDevice& d : devices) {
      if (d.uid == uid) keys.push_back(d.pub());
    }
    return keys;
  }
  // Sets who is asking and leaves `devices` alone, so the session's device counts as current only
  // if the test lists it there too.
  void LogIn(const TestDevice& d) {
    SessionInfo s;
    s.UID = d.uid;
    s.Name = UsernameOf(kNames.at(d.uid.String()));
    s.CryptPublicKey = d.pub();
    calls.Reply("GetCurrentSession", s);
  }

  // What the service reports as current. Leaving out a device that the bundles still hold makes it
  // look removed; adding one they lack makes it look new.
  std::vector<TestDevice> devices;
};

// Folder keys by generation, and the key server's calls.
class RecordingKeys : public rekeyKeyGetter, public KeyOps {
 public:
  // The call is recorded before the range check, so a lookup that fails still shows in `calls`.
  base::Result<tarncrypto::TLFCryptKey> getTLFCryptKeyForRekey(const base::Context&, const KeyMetadata&,
                                                                 KeyGen keyGen, bool promptPaper) override {
    calls.push_back(base::Format("key %d%s", keyGen, promptPaper ? " prompt" : ""));
    if (keyGen < 1 || keyGen > static_cast<KeyGen>(keys.size())) return base::Errorf("no key %d", keyGen);
    // Generations start at 1 and the vector at 0: generation 1 is keys[0].
    return keys[static_cast<size_t>(keyGen - 1)];
  }
  // Counts devices, not users: one device each for alice and bob gives "put 2", and two devices of
  // bob's alone give the same.
  base::Error PutTLFCryptKeyServerHalves(const base::Context&, const UserDeviceKeyServerHalves& halves) override {
    size_t n = 0;
    for (const auto& [uid, devices] : halves) n += devices.size();
    calls.push_back(base::Format("put %d", n));
    return {};
  }
  // An error here makes itself felt in the outcome if a rekey ever starts to fetch halves through
  // KeyOps.
  base::Result<tarncrypto::TLFCryptKeyServerHalf> GetTLFCryptKeyServerHalf(
      const base::Context&, const TLFCryptKeyServerHalfID&, const tarncrypto::CryptPublicKey&) override {
    return base::NewError("a rekey fetches no server half itself");
  }
  // Records the user and device key but not the half's ID, so tests can tell whose half was
  // deleted, not which one.
  base::Error DeleteTLFCryptKeyServerHalf(const base::Context&, const oxbeam1::UID& uid,
                                          const tarncrypto::CryptPublicKey& key,
                                          const TLFCryptKeyServerHalfID&) override {
    calls.push_back("delete " + kNames.at(uid.String()) + " " + key.String());
    return {};
  }

  // Filled by Folder from the record it builds. It stays empty for a folder with no generation
  // yet, where any lookup then fails.
  std::vector<tarncrypto::TLFCryptKey> keys;
  std::vector<std::string> calls;
};

// Keeps the status codes in order of arrival, on top of what the base fake does.
class StatusReporter : public testing::FakeReporter {
 public:
  void Notify(const base::Context& ctx, const oxbeam1::FSNotification& n) override {
    testing::FakeReporter::Notify(ctx, n);
    statuses.push_back(n.StatusCode);
  }
  std::vector<oxbeam1::FSStatusCode> statuses;
};

// Holds the fakes that it also installs in the config, so a test can script them before a rekey
// and read them afterwards.
class FolderRekeyTest : public ::testing::Test {
 protected:
  FolderRekeyTest() {
    config->SetCrypto(std::make_shared<testing::FakeCrypto>(TestCodec()));
    config->SetVEVUV(vevuv);
    config->SetMDOps(mdops);
    config->SetReporter(reporter);
    config->SetBlockCache(std::make_shared<testing::FakeBlockCache>());
    config->SetBlockOps(std::make_shared<testing::FakeBlockOps>());
    config->SetKeyOps(keysPtr);
  }

  // Generation 1 for the given devices, under a handle of `writers` and
  // `readers` by name.
  RootMetadata Folder(std::initializer_list<TestDevice> writerDevices, std::initializer_list<TestDevice> readerDevices,
                      const std::vector<TestDevice>& writers, const std::vector<TestDevice>& readers) {
    // The device lists decide who has entries in the key bundles, while `writers` and `readers`
    // decide only the handle. Passing different people in the two is how a test sets up a change
    // of role.
    testing::KeyedRecord rec = testing::PrivateRecord(MetadataVer::SegregatedKeyBundles,
                                                      testing::KeysOf(writerDevices), testing::KeysOf(readerDevices));
    // Gives the getter the keys that belong to this record; without this, a lookup of generation 1
    // would fail with "no key 1".
    keys.keys = rec.cryptKeys;
    return makeRootMetadata(rec.md, rec.extra, std::make_shared<TlfHandle>(HandleOf(writers, readers)));
  }
  // Users are keyed by uid, so two devices of one person make a single member. The name joins
  // writers with commas and puts readers after a "#": alice writing and bob reading gives
  // "alice#bob".
  static TlfHandle HandleOf(const std::vector<TestDevice>& writers, const std::vector<TestDevice>& readers) {
    ResolvedUsers w, r;
    std::string name;
    for (const TestDevice& d : writers) w[d.uid.AsUserOrTeam()] = UsernameOf(kNames.at(d.uid.String()));
    for (const TestDevice& d : readers) r[d.uid.AsUserOrTeam()] = UsernameOf(kNames.at(d.uid.String()));
    for (const auto& [id, n] : w) name += (name.empty() ? "" : ",") + n.String();
    std::string rs;
    for (const auto& [id, n] : r) rs += (rs.empty() ? "" : ",") + n.String();
    if (!rs.empty()) name += "#" + rs;
    return TlfHandle(tlf::Type::Private, w, r, {}, {}, std::nullopt, std::nullopt, name);
  }
  // `md` is changed in place, so tests inspect the same object after the call.
  base::Result<RekeyOutcome> Rekey(RootMetadata& md, bool promptPaper = false) {
    return rekeyFolder(ctx, *config, rekeyKeys{keys, keyman}, md, promptPaper);
  }
  // False covers both a failed lookup and a missing entry, so a generation that does not exist
  // also reads as "no entry".
  static bool HasEntry(const RootMetadata& md, KeyGen gen, const TestDevice& d) {
    auto params = md.GetTLFCryptKeyParams(gen, d.uid, d.pub());
    return params.ok() && params->found;
  }

  base::Context ctx = base::Context::Background();
  std::shared_ptr<ConfigLocal> config = NewConfigLocal(InitMode::Default, nullptr, "");
  std::shared_ptr<NamedDevicesVEVUV> vevuv = std::make_shared<NamedDevicesVEVUV>();
  std::shared_ptr<testing::FakeMDOps> mdops = std::make_shared<testing::FakeMDOps>();
  std::shared_ptr<StatusReporter> reporter = std::make_shared<StatusReporter>();
  testing::FakeKeyManager keyman;
  std::shared_ptr<RecordingKeys> keysPtr = std::make_shared<RecordingKeys>();
  // Must stay below keysPtr: members are initialised in declaration order, and this binds to the
  // object keysPtr points at.
  RecordingKeys& keys = *keysPtr;
};

// Covers three refusals and one call with nothing to do. `keys.calls` is not cleared in between,
// so the check at the end holds for all four.
TEST_F(FolderRekeyTest, RefusalsBeforeAnyWork) {
  const oxbeam1::TeamID team = oxbeam1::TeamID("0123456789abcdef0123456789abcd24");
  TlfHandle teamHandle(tlf::Type::SingleTeam, {{team.AsUserOrTeam(), UsernameOf("t")}}, {}, {}, {}, std::nullopt,
                       std::nullopt, "t");
  RootMetadata teamMD = makeRootMetadata(testing::TeamRecord(team), nullptr, std::make_shared<TlfHandle>(teamHandle));
  auto refused = Rekey(teamMD);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "Rekeying is not done by TARN for team TLFs");
  // The team refusal depends on the folder type alone and comes before the service is asked
  // anything.
  EXPECT_TRUE(vevuv->calls.Calls().empty());

  TlfHandle pub(tlf::Type::Public, {{kAlice.uid.AsUserOrTeam(), UsernameOf("alice")}}, {}, {}, {}, std::nullopt,
                std::nullopt, "alice");
  RootMetadata pubMD = makeRootMetadata(testing::PublicRecord(MetadataVer::SegregatedKeyBundles, {kAlice.uid}),
                                        nullptr, std::make_shared<TlfHandle>(pub));
  auto prompted = Rekey(pubMD, true);
  ASSERT_FALSE(prompted.ok());
  EXPECT_EQ(prompted.error().Message(),
            base::Format("promptPaper set for non-private TLF %s", pubMD.TlfID().String()));

  // A public folder whose handle is unchanged has nothing to do.
  vevuv->LogIn(kAlice);
  auto skipped = Rekey(pubMD);
  ASSERT_TRUE(skipped.ok()) << skipped.error().Message();
  EXPECT_FALSE(skipped->mdChanged);

  // A reader cannot key a new folder.
  auto fresh = makeInitialRootMetadata(MetadataVer::SegregatedKeyBundles, testing::TestTlfID(tlf::Type::Private),
                                       HandleOf({kAlice}, {kBob}));
  ASSERT_TRUE(fresh.ok());
  // bob is only a reader in the handle, and the folder has no generation that he could be added
  // to.
  vevuv->LogIn(kBob);
  auto reader = Rekey(*fresh);
  ASSERT_FALSE(reader.ok());
  EXPECT_TRUE(base::isType<ReadAccessError>(reader.error())) << reader.error().Message();
  EXPECT_TRUE(keys.calls.empty());
}

// Each case starts from a new folder whose bundles hold one device each for alice as writer and
// bob and carol as readers. Only the session and the service's device list vary.
TEST_F(FolderRekeyTest, DeviceChangesByRole) {
  struct Case {
    std::string name;
    TestDevice session;
    std::vector<TestDevice> devicesNow;
    // The exact calls in order; an empty list means that no key was opened and nothing was put.
    std::vector<std::string> keyCalls;
    bool changed;
    // The call ends in RekeyIncompleteError. This is separate from `changed`, since a reader may
    // add its own device and still leave others waiting.
    bool incomplete;
    std::vector<std::pair<TestDevice, bool>> entries;  // in generation 1 afterwards
  };
  // In the third case both bob's tablet and carol's phone are new. bob, a reader, adds only his
  // own tablet, hence "put 1" and not "put 2", and carol's phone keeps the rekey incomplete.
  const std::vector<Case> cases = {
      {"nothing changed", kAlice, {kAlice, kBob, kCarol}, {}, false, false, {}},
      {"a writer adds a reader's device", kAlice, {kAlice, kBob, kBobTablet, kCarol}, {"key 1", "put 1"}, true,
       false, {{kBobTablet, true}}},
      {"a reader adds its own device while another waits", kBob, {kAlice, kBob, kBobTablet, kCarol, kCarolPhone},
       {"key 1", "put 1"}, true, true, {{kBobTablet, true}, {kCarolPhone, false}}},
      {"a reader without a new device of its own", kBob, {kAlice, kBob, kCarol, kCarolPhone}, {}, false, true,
       {{kCarolPhone, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by the whole loop, so calls left from one case would otherwise count
    // against the next.
    keys.calls.clear();
    vevuv->devices = c.devicesNow;
    vevuv->LogIn(c.session);
    RootMetadata md = Folder({kAlice}, {kBob, kCarol}, {kAlice}, {kBob, kCarol});
    auto out = Rekey(md);
    EXPECT_EQ(keys.calls, c.keyCalls);
    if (c.incomplete) {
      ASSERT_FALSE(out.ok());
      EXPECT_TRUE(base::isType<RekeyIncompleteError>(out.error())) << out.error().Message();
    } else {
      ASSERT_TRUE(out.ok()) << out.error().Message();
    }
    // A reader's incomplete rekey says whether its own devices were added.
    EXPECT_EQ(out.has_value() && out->mdChanged, c.changed);
    // Adding devices to an existing generation makes no new folder key. has_value() is used
    // instead of ok() because an incomplete rekey can carry an outcome beside its error.
    EXPECT_FALSE(out.has_value() && out->cryptKey.has_value());
    EXPECT_EQ(md.LatestKeyGeneration(), 1);
    for (const auto& [device, present] : c.entries) EXPECT_EQ(HasEntry(md, 1, device), present);
  }
}

TEST_F(FolderRekeyTest, APromotedReaderNeedsNoNewGeneration) {
  // bob is a writer now; the bundles still hold him as a reader.
  vevuv->devices = {kAlice, kBob};
  vevuv->LogIn(kAlice);
  // The first two lists put bob among the bundle's readers, the last two make him a writer in the
  // handle.
  RootMetadata md = Folder({kAlice}, {kBob}, {kAlice, kBob}, {});
  auto out = Rekey(md);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_TRUE(out->mdChanged);
  EXPECT_FALSE(out->cryptKey.has_value());
  EXPECT_EQ(md.LatestKeyGeneration(), 1);
  auto users = md.getUserDevicePublicKeys();
  ASSERT_TRUE(users.ok());
  // Both counts matter: bob has to be moved, not copied, so that he is not listed in both roles.
  EXPECT_EQ(users->writers.count(kBob.uid), 1u);
  EXPECT_EQ(users->readers.count(kBob.uid), 0u);
  // rfind from position 0 can match only at the start of the string, so npos means the call is not
  // a delete.
  for (const std::string& call : keys.calls) EXPECT_EQ(call.rfind("delete", 0), std::string::npos) << call;
}

// Contrast with the added devices above: removing one takes a new generation, and the new folder
// key comes back in cryptKey.
TEST_F(FolderRekeyTest, ARemovedDeviceIsRevokedWithANewGeneration) {
  vevuv->devices = {kAlice, kBob};  // alice's desk is gone
  vevuv->LogIn(kAlice);
  RootMetadata md = Folder({kAlice, kAliceDesk}, {kBob}, {kAlice}, {kBob});
  auto out = Rekey(md);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_TRUE(out->mdChanged);
  ASSERT_TRUE(out->cryptKey.has_value());
  EXPECT_EQ(reporter->statuses, std::vector<oxbeam1::FSStatusCode>{oxbeam1::FSStatusCode::START});
  // The removed device's server half is deleted first, then generation 1 is opened, then halves
  // are put for the two devices that remain, one of alice's and one of bob's.
  EXPECT_EQ(keys.calls, (std::vector<std::string>{"delete alice " + kAliceDesk.pub().String(), "key 1", "put 2"}));
  EXPECT_EQ(md.LatestKeyGeneration(), 2);
  EXPECT_TRUE(HasEntry(md, 2, kAlice));
  EXPECT_TRUE(HasEntry(md, 2, kBob));
  // The desk has no entry in generation 2, so its device key opens nothing there.
  EXPECT_FALSE(HasEntry(md, 2, kAliceDesk));
}

TEST_F(FolderRekeyTest, ANewFolderGetsItsFirstGeneration) {
  vevuv->devices = {kAlice, kBob};
  vevuv->LogIn(kAlice);
  auto fresh = makeInitialRootMetadata(MetadataVer::SegregatedKeyBundles, testing::TestTlfID(tlf::Type::Private),
                                       HandleOf({kAlice}, {kBob}));
  ASSERT_TRUE(fresh.ok());
  auto out = Rekey(*fresh);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_TRUE(out->mdChanged);
  ASSERT_TRUE(out->cryptKey.has_value());
  EXPECT_EQ(fresh->LatestKeyGeneration(), 1);
  // There is no earlier generation to open, so no "key" call comes first. The two halves are for
  // alice's and bob's single devices.
  EXPECT_EQ(keys.calls, std::vector<std::string>{"put 2"});
  EXPECT_TRUE(reporter->statuses.empty()) << "no members were removed";
  EXPECT_TRUE(HasEntry(*fresh, 1, kAlice));
  EXPECT_TRUE(HasEntry(*fresh, 1, kBob));
}

}  // namespace
}  // namespace libtarn
