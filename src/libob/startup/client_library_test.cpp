// The client library started as the program starts it, against the loopback
// API server: every part there, users loaded by name through the resolver and
// the merkle tree, a PGP eldest key read into the key family and its signed
// link checked, and a device-key login.
#include "libob/startup/client_library.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <ctime>
#include <map>
#include <thread>

#include "crypto/openpgp/testing/entities.h"
#include "ioutil/fs.h"
#include "libob/apiengine/testing/api_context.h"
#include "libob/device/active_device.h"
#include "libob/errors/sig_errors.h"
#include "libob/gpg/gpg_cli.h"
#include "libob/keyfamily/computed_key_family.h"
#include "libob/lksec/lksec.h"
#include "libob/loaduser/load_user.h"
#include "libob/localdb/db_key.h"
#include "libob/localdb/json_local_db.h"
#include "libob/merkle/merkle_client.h"
#include "libob/merkle/test_digests.h"
#include "libob/pgp/key_bundle.h"
#include "libob/resolver/resolver.h"
#include "libob/sigchain/testing/link_builder.h"
#include "libob/sighints/sig_hints.h"
#include "libob/skb/keyring_file.h"
#include "libob/skb/testing/bundles.h"
#include "libob/skb/testing/pgp_bundle.h"
#include "libob/socket/socket.h"
#include "libob/syncer/server_keys.h"
#include "libob/upak/cached_upak_loader.h"
#include "libob/users/uid.h"

namespace libob {
namespace {

using testing::APICall;
using testing::BuildLink;
using testing::BuiltLink;
using testing::FakeAPIServer;
using testing::LinkSpec;
using testing::Sha256Hex;
using testing::Sha512Hex;

constexpr char kDevice[] = "0123456789abcdef0123456789abcd18";

std::string Quote(const std::string& s) { return jsonw::Wrapper::NewString(s).Marshal().value(); }

// A user as the server knows it: the record, the chain and the merkle leaf.
struct ServedUser {
  std::string name;
  oxbeam1::UID uid;
  oxbeam1::KID eldest;
  std::string bundle;  // the eldest key's text in "all_bundles"
  std::vector<BuiltLink> links;

  std::string Record() const {
    return base::Format(R"({"id":%q,"basics":{"username":%q,"id_version":4},"public_keys":{"all_bundles":[%s]}})",
                        uid.String(), name, Quote(bundle));
  }
  std::string Leaf() const {
    const BuiltLink& tail = links.back();
    return base::Format(R"([2,[%d,"%s","%s"],null,"%s"])", links.size(), tail.id.String(), tail.sig_id.String().substr(0, 64),
                        eldest.String());
  }
};

// A chain of `n` links by `signer`, made now, the eldest link carrying the
// given fields.
std::vector<BuiltLink> Chain(const GenericKey& signer, const std::string& name, int n,
                             const std::optional<std::string>& fingerprint = {},
                             const std::optional<jsonw::Wrapper>& device = {}) {
  LinkSpec base;
  base.username = name;
  base.ctime = std::time(nullptr) - 1000;
  base.fingerprint = fingerprint;
  if (device) base.extra.push_back({"body.device", *device});
  return testing::BuildChain(signer, n, base);
}

// Bob's Ed25519 OpenPGP key with his identity at the service's domain, with
// its secret.
std::shared_ptr<PGPKeyBundle> BobsPGPKey() {
  namespace ot = openpgp::testing;
  using packet::testing::Cat;
  using packet::testing::Wire;
  const std::string id = "Bob <bob@oxbeam.io>";
  auto primary = ot::EdDSAKey(0x42);
  ReadKeyResult r = ReadOneKeyFromBytes(Cat({packet::testing::EdDSASecretKeyPacket(Wire(32, 0x42)),
                                             ot::UserIdPacket(id),
                                             ot::UserIdSig(id, *primary, *primary, packet::SigTypePositiveCert)}));
  EXPECT_FALSE(r.err) << r.err.Message();
  return r.bundle;
}

class ProgramStartTest : public ::testing::Test {
 protected:
  ProgramStartTest() {
    EXPECT_GE(sodium_init(), 0);
    t_.SetVar("OXBEAM_CONFIG_FILE", (t_.dir() + "/config.json").c_str());
    t_.SetVar("OXBEAM_MERKLE_KIDS", merkle_key_.GetKID().String().c_str());
    t_.SetVar("OXBEAM_RUN_MODE", "devel");
    hooks_ = LoaderHooks();

    jsonw::Wrapper device = jsonw::Wrapper::Unmarshal(
        base::Format(R"({"id":%q,"kid":%q,"name":"home","type":"desktop","status":1})", kDevice,
                     alice_key_.GetKID().String())).value();
    Serve({"alice", UsernameToUID("alice"), alice_key_.GetKID(), alice_key_.GetKID().String(),
           Chain(alice_key_, "alice", 3, std::nullopt, device)});
    std::shared_ptr<PGPKeyBundle> pgp = BobsPGPKey();
    Serve({"bob", UsernameToUID("bob"), pgp->GetKID(), pgp->EncodeArmored().value(),
           Chain(*pgp, "bob", 2, pgp->GetFingerprint().String())});

    t_.server().Handle("user/lookup", [this](const APICall& call) { return Lookup(call); });
    t_.server().Handle("sig/get", [this](const APICall& call) {
      return FakeAPIServer::OK(testing::SigsMembers(Find(call).links));
    });
    t_.server().Handle("merkle/path", [this](const APICall& call) { return MerklePath(call); });
  }
  ~ProgramStartTest() override {
    if (g_) (void)g_->Shutdown();
    g_.reset();
    LoaderHooks() = hooks_;
  }

  GlobalContext& Start(ComponentMakers makers = ClientLibraryMakers()) {
    g_ = std::make_unique<GlobalContext>(log_);
    if (base::Error err = StartClientLibrary(*g_, std::move(makers))) ADD_FAILURE() << err.Message();
    return *g_;
  }

  void Serve(ServedUser user) { users_[user.uid.String()] = std::move(user); }
  // The user a call names by its "uid" argument.
  const ServedUser& Find(const APICall& call) {
    auto arg = call.args.find("uid");
    auto it = arg == call.args.end() ? users_.end() : users_.find(arg->second);
    if (it == users_.end()) {
      ADD_FAILURE() << call.endpoint << " names no served user";
      static const ServedUser none;
      return none;
    }
    return it->second;
  }

  // By name the resolver asks for a list; by UID the loader asks for one record.
  std::string Lookup(const APICall& call) {
    if (auto it = call.args.find("username"); it != call.args.end()) {
      for (const auto& [uid, user] : users_) {
        if (user.name == it->second) return FakeAPIServer::OK("\"them\":[" + user.Record() + "]");
      }
      return FakeAPIServer::OK("\"them\":[]");
    }
    return FakeAPIServer::OK("\"them\":" + Find(call).Record());
  }

  // A one-node tree of every served user under a root signed by `root_signer_`.
  std::string MerklePath(const APICall& call) {
    const ServedUser& user = Find(call);
    std::string tab;
    for (const auto& [uid, u] : users_) tab += (tab.empty() ? "" : ",") + Quote(uid) + ":" + u.Leaf();
    const std::string node = "{\"tab\":{" + tab + "},\"type\":2}";
    const std::string payload =
        base::Format(R"({"body":{"root":"%s","seqno":%d,"legacy_uid_root":"%s"},"ctime":%d})", Sha512Hex(node),
                     ++seqno_, Sha256Hex("{}"), std::time(nullptr));
    const SignedString sig = root_signer_->SignToString(base::AsBytes(payload)).value();
    return FakeAPIServer::OK(base::Format(
        R"("root":{"sigs":{%q:{"sig":%q}},"payload_json":%s},"path":[{"prefix":"","node":{"val":%s}}],)"
        R"("uid_proof_path":[],"uid":%q,"id_version":4,"username":%q,"sigs":{"hints":[]})",
        root_signer_->GetKID().String(), sig.sig, Quote(payload), Quote(node), user.uid.String(), user.name));
  }

  std::string log_text() const {
    std::string all;
    for (const std::string& line : log_->texts()) all += line + "\n";
    return all;
  }

  // Some lines come from background loops (the login state's): polled, with a
  // timeout that only a missing line reaches.
  bool eventually_logs(const std::string& line) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (log_text().find(line) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::pair<std::shared_ptr<UserStandard>, base::Error> LoadByName(const std::string& name) {
    LoadUserRequest req;
    req.Name = name;
    return LoadUser(*g_, req);
  }

  testing::APITestContext t_;
  UserLoaderHooks hooks_;
  NaclSigningKeyPair merkle_key_ = testing::TestSigner(9);
  NaclSigningKeyPair stranger_ = testing::TestSigner(10);
  const NaclSigningKeyPair* root_signer_ = &merkle_key_;
  NaclSigningKeyPair alice_key_ = testing::TestSigner(1);
  std::map<std::string, ServedUser> users_;
  int64_t seqno_ = 100;
  std::shared_ptr<testing::RecordingLogger> log_ = std::make_shared<testing::RecordingLogger>();
  std::unique_ptr<GlobalContext> g_;
};

TEST_F(ProgramStartTest, EveryPartIsThere) {
  GlobalContext& g = Start();
  EXPECT_NE(g.GetLoginState(), nullptr);
  EXPECT_NE(g.GetResolver(), nullptr);
  EXPECT_NE(g.GetTrackCache(), nullptr);
  EXPECT_NE(g.GetIdentify2Cache(), nullptr);
  EXPECT_NE(g.GetProofCache(), nullptr);
  EXPECT_NE(g.GetLinkCache(), nullptr);
  EXPECT_NE(g.GetCardCache(), nullptr);
  EXPECT_NE(g.GetFullSelfer(), nullptr);
  EXPECT_NE(dynamic_cast<CachedUPAKLoader*>(g.GetUPAKLoader().get()), nullptr) << "the caching loader replaced Init's";
  EXPECT_NE(dynamic_cast<MerkleClientStandard*>(g.GetMerkleClient().get()), nullptr);
  EXPECT_NE(g.GetSecretStoreAll(), nullptr);
  EXPECT_NE(dynamic_cast<GpgCLI*>(g.GetGpgClient().get()), nullptr);
  EXPECT_NE(g.GetKeyrings(), nullptr);
  EXPECT_NE(g.GetAPI(), nullptr);
  EXPECT_NE(dynamic_cast<StandardActiveDevice*>(g.GetActiveDevice().get()), nullptr);
  EXPECT_TRUE(Makers().LoadUser);
  EXPECT_TRUE(Makers().NewPerUserKeyring);
  EXPECT_TRUE(LoaderHooks().resolve);

  for (const char* line : {"LoginState account request complete: acctReq ActiveDevice.clear", "Created Identify2Cache, max age: 5m0s",
                           "Created LinkCache, max size: 65536, clean dur: 1m0s", "Created CardCache, max age: 5m0s",
                           "made a new full self cache", "made a new cached UPAK loader (timeout=10m0s)"}) {
    EXPECT_TRUE(eventually_logs(line)) << line << " in\n" << log_text();
  }

  // The socket to the local service is the pipe of the socket-file setting.
  ASSERT_FALSE(g.ConfigureSocketInfo());
  auto socket = std::dynamic_pointer_cast<SocketInfo>(g.GetSocketInfo());
  ASSERT_NE(socket, nullptr);
  ASSERT_EQ(socket->GetDialFiles().size(), 1u);
  EXPECT_EQ(socket->GetDialFiles()[0], PipeNameForSocketFile(g.GetEnv().GetSocketBindFile().value()));
}

// The table start-up is given is the one the context is made from; what the
// process-wide table held before counts for nothing.
TEST_F(ProgramStartTest, TheGivenMakersAreTheOnesUsed) {
  bool ours = false, stale = false;
  Makers().NewResolver = [&stale](GlobalContext&) -> std::shared_ptr<Resolver> {
    stale = true;
    return nullptr;
  };
  ComponentMakers makers = ClientLibraryMakers();
  makers.NewKeyrings = [&ours](GlobalContext&) -> std::shared_ptr<Keyrings> {
    ours = true;
    return nullptr;
  };
  GlobalContext& g = Start(std::move(makers));
  EXPECT_TRUE(ours);
  EXPECT_EQ(g.GetKeyrings(), nullptr);
  EXPECT_FALSE(stale);
  EXPECT_NE(dynamic_cast<ResolverImpl*>(g.GetResolver().get()), nullptr);
}

// User loads read the user's stored sig hints, through which identify finds
// where each proof lives.
TEST_F(ProgramStartTest, UserLoadsReadTheStoredSigHints) {
  GlobalContext& g = Start();
  ASSERT_TRUE(LoaderHooks().loadSigHints);
  const oxbeam1::UID uid = oxbeam1::MakeTestUID(5);
  const std::string sig = std::string(64, 'a') + "0f";
  base::Result<std::shared_ptr<SigHints>> stored =
      NewSigHints(*jsonw::Wrapper::Unmarshal(base::Format(R"({"version":2,"hints":[{"sig_id":%q,"remote_id":"r",)"
                                                          R"("api_url":"https://api/x","human_url":"https://x",)"
                                                          R"("proof_text_check":"check"}]})",
                                                          sig)),
                  uid, true, g);
  ASSERT_TRUE(stored.ok()) << stored.error().Message();
  ASSERT_FALSE((*stored)->Store(base::Context::Background()));

  base::Result<std::shared_ptr<UserSigHints>> hints = LoaderHooks().loadSigHints(g, base::Context::Background(), uid);
  ASSERT_TRUE(hints.ok()) << hints.error().Message();
  ASSERT_NE(*hints, nullptr);
  EXPECT_EQ((*hints)->Version(), 2);
  EXPECT_FALSE((*hints)->IsDirty());
  std::optional<SigHint> hint = (*hints)->Lookup(oxbeam1::SigID(sig));
  ASSERT_TRUE(hint.has_value());
  EXPECT_EQ(hint->GetCheckText(), "check");
}

TEST_F(ProgramStartTest, LoadsAUserByNameThroughTheResolverAndTheMerkleTree) {
  Start();
  auto [alice, err] = LoadByName("alice");
  ASSERT_FALSE(err) << err.Message();
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(alice->GetUID(), UsernameToUID("alice"));
  ASSERT_NE(alice->sigChainMem, nullptr);
  EXPECT_EQ(alice->sigChainMem->Len(), 3);
  const std::vector<APICall> lookups = t_.server().Calls("user/lookup");
  ASSERT_FALSE(lookups.empty());
  EXPECT_EQ(lookups[0].args.at("username"), "alice") << "resolved by name";
  EXPECT_EQ(t_.server().Count("merkle/path"), 1u);
  EXPECT_EQ(t_.server().Count("sig/get"), 1u);
}

TEST_F(ProgramStartTest, OnlyTheConfiguredKeysMaySignTheMerkleRoot) {
  Start();
  root_signer_ = &stranger_;
  auto [alice, err] = LoadByName("alice");
  const auto* refused = base::errorAs<MerkleClientError>(err);
  ASSERT_NE(refused, nullptr) << err.Message();
  EXPECT_EQ(refused->t, 1) << "no signature by a trusted key";
  EXPECT_EQ(t_.server().Count("sig/get"), 0u) << "no chain is loaded under an untrusted root";
}

TEST_F(ProgramStartTest, APGPEldestKeyJoinsTheKeyFamilyAndChecksItsLinks) {
  Start();
  auto [bob, err] = LoadByName("bob");
  ASSERT_FALSE(err) << err.Message();
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->sigChainMem->Len(), 2);
  const auto* family = dynamic_cast<const ComputedKeyFamilyStandard*>(bob->GetComputedKeyFamily());
  ASSERT_NE(family, nullptr);
  const oxbeam1::KID kid = users_.at(UsernameToUID("bob").String()).eldest;
  EXPECT_TRUE(family->FindActiveSibkey(kid).ok());
  ASSERT_EQ(family->GetActivePGPKeys(true).size(), 1u);
  EXPECT_TRUE(family->FindOxbeamName("bob")) << "the key carries bob's identity";
}

TEST_F(ProgramStartTest, LogsInWithTheDeviceKey) {
  t_.ConfigureUser("alice", UsernameToUID("alice").String(), kDevice);
  GlobalContext& g = Start();
  const oxbeam1::UID uid = UsernameToUID("alice");

  // Alice's device signing key in her keyring, sealed with local key
  // security, whose full secret the secret store keeps.
  std::array<uint8_t, 32> bytes;
  bytes.fill(7);
  const LKSecFullSecret secret(bytes);
  std::shared_ptr<SecretKeyBundle> skb = testing::NaclBundle(&g, kKIDNaclEddsa, 1);
  ASSERT_EQ((*skb->GetPubKey())->GetKID(), alice_key_.GetKID());
  LKSec lks(nullptr, uid, &g);
  lks.SetFullSecretValue(secret);
  skb->Priv.Data = *lks.Encrypt(skb->Priv.Data.span());
  skb->Priv.Encryption = kSKBEncryptionLKSec;
  ASSERT_FALSE(ioutil::MkdirAll(g.GetConfigDir(), 0700));
  auto file = NewSKBKeyringFile(g, NewNormalizedUsername("alice"));
  ASSERT_FALSE(file->Push(skb));
  ASSERT_FALSE(file->Save());
  ASSERT_NE(g.GetSecretStoreAll(), nullptr);
  ASSERT_FALSE(g.GetSecretStoreAll()->StoreSecret(NewNormalizedUsername("alice"), secret));

  t_.server().Reply("getsalt", FakeAPIServer::OK(R"("salt":"00112233445566778899aabbccddeeff","login_session":"c2Vzc2lvbi0x")"));
  // The synced keys as the secret syncer stored them at an earlier login.
  const std::string synced = FakeAPIServer::OK(base::Format(
      R"("version":1,"mtime":null,"private_keys":{},"devices":{%q:{"type":"desktop","ctime":1,"mtime":2,)"
      R"("name":"home","status":1,"lks_server_half":"%s","passphrase_generation":1,"last_used_time":5}})",
      kDevice, std::string(64, '1')));
  ServerPrivateKeys keys;
  ASSERT_FALSE(keys.UnmarshalJSON(synced));
  ASSERT_FALSE(g.GetLocalDb()->PutObj(DbKey{ObjTypeSyncedSecretKeys, uid.String()}, {}, keys));
  t_.server().Reply("key/fetch_private", synced);
  t_.server().Reply("sig/post_auth", FakeAPIServer::OK(base::Format(
                                         R"("session":"tok-auth","auth_id":"a1","csrf_token":"csrf-auth",)"
                                         R"("uid":%q,"username":"alice","passphrase_generation":1)",
                                         uid.String())));
  t_.server().Reply("sesscheck", FakeAPIServer::OK(base::Format(
                                     R"("logged_in_uid":%q,"username":"alice","csrf_token":"c")", uid.String())));

  base::Error err = g.GetLoginState()->LoginWithStoredSecret(NewNormalizedUsername("alice"));
  ASSERT_FALSE(err) << err.Message();
  const std::vector<APICall> posts = t_.server().Calls("sig/post_auth");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].args.at("signing_kid"), alice_key_.GetKID().String());
  EXPECT_EQ(t_.server().Count("login"), 0u) << "no passphrase on the wire";
  EXPECT_TRUE(g.GetLoginState()->LoggedIn());
  EXPECT_EQ(g.GetMyUID(), uid);
}

// A user's first stored secret looks for PGP keys in the user's keyring: they
// are unlocked by that secret from now on, and the user is told so.
TEST_F(ProgramStartTest, ANewSecretStoreFileLooksForPGPKeysInTheKeyring) {
  GlobalContext& g = Start();
  ASSERT_FALSE(ioutil::MkdirAll(g.GetConfigDir(), 0700));
  auto bobs = NewSKBKeyringFile(g, NewNormalizedUsername("bob"));
  ASSERT_FALSE(bobs->Push(testing::PGPBundle(&g, 0x42)));
  ASSERT_FALSE(bobs->Save());
  auto carols = NewSKBKeyringFile(g, NewNormalizedUsername("carol"));
  ASSERT_FALSE(carols->Push(testing::NaclBundle(&g, kKIDNaclEddsa, 2)));
  ASSERT_FALSE(carols->Save());
  std::array<uint8_t, 32> bytes;
  bytes.fill(3);

  ASSERT_FALSE(g.GetSecretStoreAll()->StoreSecret(NewNormalizedUsername("bob"), LKSecFullSecret(bytes)));
  std::string log = log_text();
  EXPECT_NE(log.find("user has pgp blocks in keyring, sending notification"), std::string::npos) << log;
  EXPECT_NE(log.find("Policy change on passphrases"), std::string::npos);
  EXPECT_EQ(log.find("LoadSKBKeyring error"), std::string::npos);

  log_->Clear();
  ASSERT_FALSE(g.GetSecretStoreAll()->StoreSecret(NewNormalizedUsername("carol"), LKSecFullSecret(bytes)));
  log = log_text();
  EXPECT_NE(log.find("notifySecretStoreCreate: no pgp blocks in keyring"), std::string::npos) << log;
  EXPECT_EQ(log.find("Policy change on passphrases"), std::string::npos);

  log_->Clear();
  ASSERT_FALSE(g.GetSecretStoreAll()->StoreSecret(NewNormalizedUsername("bob"), LKSecFullSecret(bytes)));
  EXPECT_EQ(log_text().find("notifyCreate"), std::string::npos) << "only a new file is checked";
}

}  // namespace
}  // namespace libob
