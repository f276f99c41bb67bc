/*
 * Drives KeyManagerStandard through its key getters against fakes and checks which key comes back,
 * which error type a failure takes and whether the cache was filled. A ScriptedKeyMetadata plays
 * the folder and says which device has an entry at which generation. The fixture's Script ties the
 * pieces of one key together: the entry, the server half kept under its ID and the client half
 * that the scripted crypto returns. The manager and the tests share one registry, so a test
 * changes what the manager sees by swapping a component or scripting a reply before the call.
 */
#include "libtarn/keys/key_manager_standard.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libob/errors/key_errors.h"
#include "libtarn/errors/errors.h"
#include "libtarn/keys/key_cache_standard.h"
#include "libtarn/keys/testing/fake_keys.h"
#include "libtarn/keys/testing/key_fixtures.h"
#include "libtarn/kmd/key_metadata.h"
#include "libtarn/md/testing/md_fixtures.h"
#include "libtarn/tlfhandle/tlf_handle.h"

namespace libtarn {
namespace {

using testing::CryptKeyOf;
using testing::HalfOf;
using testing::KeyDevice;
using testing::MakeKeyDevice;

libob::NormalizedUsername Name(const char* n) { return libob::NewNormalizedUsername(n); }

// Fills the whole half with one byte value, so an expected key can be worked out from two small
// numbers.
tarncrypto::TLFCryptKeyClientHalf ClientHalfOf(uint8_t fill) {
  tarncrypto::Byte32 b;
  b.fill(fill);
  return tarncrypto::MakeTLFCryptKeyClientHalf(b);
}

// Key entries scripted per generation and device key; anything not scripted
// is "not found".
class ScriptedKeyMetadata : public KeyMetadata {
 public:
  ScriptedKeyMetadata(tlf::Type type, KeyGen latest, TlfHandle h)
      : id_(testing::TestTlfID(type)), latest_(latest), handle_(std::move(h)) {}

  // Goes with StoresHistoricTLFCryptKeys being false: a lookup that strayed here would surface as
  // this error instead of a plausible key.
  base::Result<tarncrypto::TLFCryptKey> GetHistoricTLFCryptKey(const CryptoCommon&, KeyGen keyGen,
                                                               const tarncrypto::TLFCryptKey&) const override {
    return base::NewError("no historic keys in the script");
  }
  // The user ID is ignored; generation and device key alone pick the entry. The map holds whole
  // results, so a test can script a found entry, an error for one device, or, by leaving the
  // device out, a default value without the found flag.
  base::Result<TLFCryptKeyParams> GetTLFCryptKeyParams(KeyGen keyGen, const oxbeam1::UID&,
                                                       const tarncrypto::CryptPublicKey& key) const override {
    auto it = params.find({keyGen, key.String()});
    if (it == params.end()) return TLFCryptKeyParams{};
    return it->second;
  }
  const TlfHandle& GetTlfHandle() const override { return handle_; }
  base::Result<bool> HasKeyForUser(const oxbeam1::UID&) const override { return hasKeyForUser; }
  base::Result<bool> IsWriter(const base::Context&, TeamMembershipChecker&, const oxbeam1::UID&,
                              const tarncrypto::VerifyingKey&) const override {
    return true;
  }
  KeyGen LatestKeyGeneration() const override { return latest_; }
  bool StoresHistoricTLFCryptKeys() const override { return false; }
  tlf::ID TlfID() const override { return id_; }

  std::map<std::pair<KeyGen, std::string>, base::Result<TLFCryptKeyParams>> params;
  // Decides which error a missing entry leads to: NeedSelfRekeyError when true,
  // NeedOtherRekeyError when false.
  bool hasKeyForUser = true;

 private:
  tlf::ID id_;
  KeyGen latest_;
  TlfHandle handle_;
};

class KeyManagerStandardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg_.config->SetKeyOps(kops_);
    reg_.config->SetKeyCache(cache_);
    reg_.LogIn(laptop_);
    // The laptop, the one device that gets a usable entry in these tests, comes last, so an
    // any-device lookup has to get past the phone and the tablet first.
    reg_.vevuv->calls.Reply("GetCryptPublicKeys",
                            std::vector<tarncrypto::CryptPublicKey>{phone_.key, tablet_.key, laptop_.key});
  }

  TlfHandle AliceAndBob() const {
    return TlfHandle(tlf::Type::Private, {{laptop_.uid.AsUserOrTeam(), Name("alice")}},
                     {{bob_.uid.AsUserOrTeam(), Name("bob")}}, {}, {}, std::nullopt, std::nullopt, "alice#bob");
  }
  // An entry for `d` at `gen` whose halves unmask to KeyFor(fill).
  void Script(ScriptedKeyMetadata& md, KeyGen gen, const KeyDevice& d, uint8_t fill) {
    TLFCryptKeyParams p;
    p.found = true;
    // Made from the same device and half as the Store call below; otherwise the entry would point
    // to a half the fake server does not have.
    p.serverHalfID = reg_.IDOf(d, HalfOf(fill));
    md.params.insert_or_assign({gen, d.key.String()}, p);
    kops_->Store(p.serverHalfID, HalfOf(fill));
    // The client half's fill is one above the server half's: fill 5 gives HalfOf(5) and
    // ClientHalfOf(6). The reply is set for the method, not for a device, so the crypto fake does
    // not tell scripted devices apart.
    reg_.crypto->calls.Reply("DecryptTLFCryptKeyClientHalf", ClientHalfOf(fill + 1));
  }
  // Unmasks the same two halves that Script hands out, so both must keep the fill + 1 rule or the
  // successful lookups would compare unequal.
  static tarncrypto::TLFCryptKey KeyFor(uint8_t fill) {
    return tarncrypto::UnmaskTLFCryptKey(HalfOf(fill), ClientHalfOf(fill + 1));
  }
  bool Cached(const ScriptedKeyMetadata& md, KeyGen gen) { return cache_->GetTLFCryptKey(md.TlfID(), gen).ok(); }

  // Declared before km_, which keeps a reference to the config: members are destroyed in reverse
  // order, so the registry outlasts the manager.
  testing::KeyRegistry reg_;
  // Serves directly as the key operations, so KeyOpsStandard and its ID check are not in the path
  // here.
  std::shared_ptr<testing::FakeKeyServer> kops_ = std::make_shared<testing::FakeKeyServer>();
  std::shared_ptr<KeyCacheStandard> cache_ = std::make_shared<KeyCacheStandard>(10);
  // Built before SetUp installs the fakes, which works because the manager asks the registry for
  // its components on each use. The tests that swap the cache between cases depend on that too.
  KeyManagerStandard km_{*reg_.config};
  const KeyDevice laptop_ = MakeKeyDevice(1, "alice laptop");
  const KeyDevice phone_ = MakeKeyDevice(1, "alice phone");
  const KeyDevice tablet_ = MakeKeyDevice(1, "alice tablet");
  const KeyDevice bob_ = MakeKeyDevice(2, "bob");
  const base::Context ctx_ = base::Context::Background();
};

BlockPointer PointerAt(KeyGen gen) {
  BlockPointer p;
  p.KeyGen = gen;
  return p;
}

// Public folders skip the generation check: -1, 0, 1 and 7 all give the public key, without asking
// who is logged in. For a private folder whose latest generation is 2, generation 0 is invalid,
// while 3 lies past the latest and gets its own error type. Both are refused before a server half
// is requested.
TEST_F(KeyManagerStandardTest, GenerationsOutsideTheFolderAndPublicFolders) {
  TlfHandle pub(tlf::Type::Public, {{laptop_.uid.AsUserOrTeam(), Name("alice")}}, {}, {}, {}, std::nullopt,
                std::nullopt, "alice");
  ScriptedKeyMetadata publicMD(tlf::Type::Public, -1, pub);
  for (KeyGen gen : {-1, 0, 1, 7}) {
    base::Result<tarncrypto::TLFCryptKey> key = km_.GetTLFCryptKeyForBlockDecryption(ctx_, publicMD, PointerAt(gen));
    ASSERT_TRUE(key.ok()) << gen << ": " << key.error().Message();
    EXPECT_EQ(*key, tarncrypto::PublicTLFCryptKey()) << gen;
  }
  EXPECT_TRUE(reg_.vevuv->calls.Calls().empty());

  ScriptedKeyMetadata md(tlf::Type::Private, 2, AliceAndBob());
  base::Result<tarncrypto::TLFCryptKey> zero = km_.GetTLFCryptKeyForBlockDecryption(ctx_, md, PointerAt(0));
  EXPECT_EQ(zero.error().Message(), InvalidKeyGenerationError(md.TlfID(), 0).Message());
  EXPECT_TRUE(base::isType<InvalidKeyGenerationError>(zero.error()));
  base::Result<tarncrypto::TLFCryptKey> next = km_.GetTLFCryptKeyForBlockDecryption(ctx_, md, PointerAt(3));
  EXPECT_TRUE(base::isType<NewKeyGenerationError>(next.error())) << next.error().Message();
  EXPECT_TRUE(kops_->calls.Calls().empty());
}

TEST_F(KeyManagerStandardTest, CurrentDeviceLookups) {
  base::Error boxBroken = base::NewError("box broken");
  struct Case {
    const char* name;
    std::function<void(ScriptedKeyMetadata&)> arrange;
    bool forEncryption;  // else block decryption, which caches
    std::function<void(const base::Error&)> checkError;  // none: the key of fill 5
  } cases[] = {
      {"device entry, cached for decryption", [&](ScriptedKeyMetadata& md) { Script(md, 1, laptop_, 5); }, false,
       nullptr},
      {"device entry, not cached for encryption", [&](ScriptedKeyMetadata& md) { Script(md, 1, laptop_, 5); }, true,
       nullptr},
      {"a cached key needs no entry",
       [&](ScriptedKeyMetadata& md) { ASSERT_FALSE(cache_->PutTLFCryptKey(md.TlfID(), 1, KeyFor(5))); }, false,
       nullptr},
      {"no entry, the user has another device", [&](ScriptedKeyMetadata&) {}, false,
       [&](const base::Error& err) {
         // The lookup failure is wrapped rather than replaced, so Err still names the user and the
         // device key that were tried.
         const NeedSelfRekeyError* e = base::errorAs<NeedSelfRekeyError>(err);
         ASSERT_NE(e, nullptr) << err.Message();
         EXPECT_EQ(e->Err.Message(), "could not find params for uid=" + laptop_.uid.String() +
                                         " device key=" + laptop_.key.String());
       }},
      {"no entry, the user has no device", [&](ScriptedKeyMetadata& md) { md.hasKeyForUser = false; }, false,
       [&](const base::Error& err) { EXPECT_TRUE(base::isType<NeedOtherRekeyError>(err)) << err.Message(); }},
      {"the client half does not open",
       [&](ScriptedKeyMetadata& md) {
         // The entry is complete, so the lookup gets as far as opening the client half. The crypto
         // error must come back as it is, not turned into a rekey error.
         Script(md, 1, laptop_, 5);
         reg_.crypto->calls.FailWith("DecryptTLFCryptKeyClientHalf", boxBroken);
       },
       false, [&](const base::Error& err) { EXPECT_EQ(err, boxBroken); }},
      {"a cache hit of the wrong kind",
       [&](ScriptedKeyMetadata& md) {
         auto broken = std::make_shared<testing::FakeKeyCache>();
         // This is a cache error but not a miss. No entry is scripted, so a manager that took it
         // for a miss would go on and return NeedSelfRekeyError instead.
         broken->calls.FailWith("GetTLFCryptKey", base::Error(KeyCacheHitError(md.TlfID(), 1)));
         reg_.config->SetKeyCache(broken);
       },
       false, [&](const base::Error& err) { EXPECT_TRUE(base::isType<KeyCacheHitError>(err)) << err.Message(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder ID is made from the type alone, so a key cached by one case could answer the
    // next. Cached reads cache_, hence both the member and the registry get the new cache.
    cache_ = std::make_shared<KeyCacheStandard>(10);
    reg_.config->SetKeyCache(cache_);
    // The empty error lifts a failure set by an earlier case. It has to come before arrange, which
    // may script a new one.
    reg_.crypto->calls.FailWith("DecryptTLFCryptKeyClientHalf", {});
    ScriptedKeyMetadata md(tlf::Type::Private, 1, AliceAndBob());
    c.arrange(md);
    base::Result<tarncrypto::TLFCryptKey> key = c.forEncryption
                                                    ? km_.GetTLFCryptKeyForEncryption(ctx_, md)
                                                    : km_.GetTLFCryptKeyForBlockDecryption(ctx_, md, PointerAt(1));
    if (c.checkError) {
      ASSERT_FALSE(key.ok());
      c.checkError(key.error());
      continue;
    }
    ASSERT_TRUE(key.ok()) << key.error().Message();
    EXPECT_EQ(*key, KeyFor(5));
    // Encryption must leave the cache as it was, here empty. In the case that starts from a cached
    // key, the key is simply still there.
    EXPECT_EQ(Cached(md, 1), !c.forEncryption);
  }
}

// Bob replaces the laptop that SetUp logged in. hasKeyForUser stays true, so that flag cannot
// explain the refusal; what shuts Bob out is the handle, which lists only Alice.
TEST_F(KeyManagerStandardTest, AReaderOutsideTheFolderGetsReadAccessError) {
  reg_.LogIn(bob_);
  TlfHandle aliceOnly(tlf::Type::Private, {{laptop_.uid.AsUserOrTeam(), Name("alice")}}, {}, {}, {}, std::nullopt,
                      std::nullopt, "alice");
  ScriptedKeyMetadata md(tlf::Type::Private, 1, aliceOnly);
  base::Result<tarncrypto::TLFCryptKey> key = km_.GetTLFCryptKeyForEncryption(ctx_, md);
  EXPECT_TRUE(base::isType<ReadAccessError>(key.error())) << key.error().Message();
}

// The manager gathers the client halves of those user keys that have an entry and offers them to
// the crypto service in one call. The service answers with the opened half and the index of the
// candidate it chose, and that index decides which server half is fetched.
TEST_F(KeyManagerStandardTest, AnyDeviceLookups) {
  base::Error serviceDown = base::NewError("service down");
  struct Case {
    const char* name;
    std::function<void(ScriptedKeyMetadata&)> arrange;
    std::function<void(const base::Error&)> checkError;  // none: the laptop's key of fill 8
  } cases[] = {
      {"the third key is the only one with an entry",
       [&](ScriptedKeyMetadata& md) {
         // Neither the phone's unreadable entry nor the tablet's missing one ends the search. One
         // candidate is left, so index 0 means the laptop although its key is third in the list.
         md.params.insert_or_assign({1, phone_.key.String()}, base::NewError("unreadable entry"));
         Script(md, 1, laptop_, 8);
         reg_.crypto->calls.Reply("DecryptTLFCryptKeyClientHalfAny", OpenedClientHalf{ClientHalfOf(9), 0});
       },
       nullptr},
      {"no key has an entry", [&](ScriptedKeyMetadata&) {},
       [&](const base::Error& err) {
         const NeedSelfRekeyError* e = base::errorAs<NeedSelfRekeyError>(err);
         ASSERT_NE(e, nullptr) << err.Message();
         EXPECT_EQ(e->Err.Message(), "no valid public keys found");
       }},
      {"the service has no secret key",
       [&](ScriptedKeyMetadata& md) {
         Script(md, 1, laptop_, 8);
         // The error is wrapped, so the manager has to look through the chain to recognise it.
         reg_.crypto->calls.FailWith("DecryptTLFCryptKeyClientHalfAny",
                                     base::Wrap(base::Error(libob::NoSecretKeyError()), "decrypting"));
       },
       [&](const base::Error& err) { EXPECT_TRUE(base::isType<NeedSelfRekeyError>(err)) << err.Message(); }},
      {"another service error passes unchanged",
       [&](ScriptedKeyMetadata& md) {
         Script(md, 1, laptop_, 8);
         reg_.crypto->calls.FailWith("DecryptTLFCryptKeyClientHalfAny", serviceDown);
       },
       [&](const base::Error& err) { EXPECT_EQ(err, serviceDown); }},
      {"the service names a candidate that was not offered",
       [&](ScriptedKeyMetadata& md) {
         Script(md, 1, laptop_, 8);
         // With one candidate offered, 0 is the only valid index. Index 1 has to be refused before
         // it picks a candidate and before the key server is asked.
         reg_.crypto->calls.Reply("DecryptTLFCryptKeyClientHalfAny", OpenedClientHalf{ClientHalfOf(9), 1});
       },
       [&](const base::Error& err) {
         EXPECT_EQ(err.Message(), "the service chose candidate 1 of 1 client halves");
         EXPECT_TRUE(kops_->calls.Calls().empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Unlike the cache, this fake lives through all the cases. Its record is cleared because the
    // last case expects no calls, while the first one makes a call.
    kops_->calls.Clear();
    cache_ = std::make_shared<KeyCacheStandard>(10);
    reg_.config->SetKeyCache(cache_);
    reg_.crypto->calls.FailWith("DecryptTLFCryptKeyClientHalfAny", {});
    reg_.crypto->calls.Clear();
    ScriptedKeyMetadata md(tlf::Type::Private, 1, AliceAndBob());
    c.arrange(md);
    base::Result<tarncrypto::TLFCryptKey> key = km_.GetTLFCryptKeyForMDDecryption(ctx_, md, md);
    if (c.checkError) {
      ASSERT_FALSE(key.ok());
      c.checkError(key.error());
      // A key cached on a failing path would be handed out by later lookups with no error at all.
      EXPECT_FALSE(Cached(md, 1));
      continue;
    }
    ASSERT_TRUE(key.ok()) << key.error().Message();
    EXPECT_EQ(*key, tarncrypto::UnmaskTLFCryptKey(HalfOf(8), ClientHalfOf(9)));
    EXPECT_TRUE(Cached(md, 1));
    EXPECT_EQ(reg_.crypto->calls.Calls(), std::vector<std::string>{"DecryptTLFCryptKeyClientHalfAny(1)"});
    // The half is asked for with the key of the chosen candidate.
    EXPECT_EQ(kops_->calls.Calls(),
              std::vector<std::string>{"GetTLFCryptKeyServerHalf(" + reg_.IDOf(laptop_, HalfOf(8)).ID.String() +
                                       " " + laptop_.key.String() + ")"});
  }
}

// The team has keys for generations 1 and 2, while the folder's latest is 3.
TEST_F(KeyManagerStandardTest, TeamFoldersTakeTheTeamsKeys) {
  const oxbeam1::TeamID team = oxbeam1::MakeTestTeamID(7);
  TlfHandle h(tlf::Type::SingleTeam, {{team.AsUserOrTeam(), Name("t")}}, {}, {}, {}, std::nullopt, std::nullopt, "t");
  ScriptedKeyMetadata md(tlf::Type::SingleTeam, 3, h);
  TeamTLFCryptKeys keys;
  keys.keys = {{1, CryptKeyOf(1)}, {2, CryptKeyOf(2)}};
  keys.latest = 2;
  reg_.vevuv->calls.Reply("GetTeamTLFCryptKeys", keys);

  base::Result<tarncrypto::TLFCryptKey> two = km_.GetTLFCryptKeyForBlockDecryption(ctx_, md, PointerAt(2));
  ASSERT_TRUE(two.ok()) << two.error().Message();
  EXPECT_EQ(*two, CryptKeyOf(2));
  EXPECT_TRUE(Cached(md, 2));
  // Encryption asks for the folder's latest generation, 3. The team has no key for it, and the
  // manager must report that rather than fall back to the team's latest key, 2.
  base::Result<tarncrypto::TLFCryptKey> three = km_.GetTLFCryptKeyForEncryption(ctx_, md);
  EXPECT_TRUE(base::isType<InvalidKeyGenerationError>(three.error())) << three.error().Message();
  // The team path needs neither the user's session nor a server half.
  EXPECT_EQ(reg_.vevuv->calls.Count("GetCurrentSession"), 0u);
  EXPECT_TRUE(kops_->calls.Calls().empty());
}

// Generations 1 and 2 come from the cache; 3 has neither a cached key nor an entry, so the walk
// fails there.
TEST_F(KeyManagerStandardTest, AllGenerationsStopAtTheFirstFailure) {
  ScriptedKeyMetadata md(tlf::Type::Private, 3, AliceAndBob());
  ASSERT_FALSE(cache_->PutTLFCryptKey(md.TlfID(), 1, CryptKeyOf(1)));
  ASSERT_FALSE(cache_->PutTLFCryptKey(md.TlfID(), 2, CryptKeyOf(2)));
  base::Result<std::vector<tarncrypto::TLFCryptKey>> some = km_.GetTLFCryptKeyOfAllGenerations(ctx_, md);
  EXPECT_TRUE(base::isType<NeedSelfRekeyError>(some.error())) << some.error().Message();
  std::vector<tarncrypto::TLFCryptKey> want = {CryptKeyOf(1), CryptKeyOf(2)};
  // The result carries an error and a value at once: value_or gives the two keys found so far, not
  // its empty fallback.
  EXPECT_EQ(some.value_or({}), want);

  // Generations start at 1, so a latest of 0 leaves nothing to walk, and an empty list is a
  // success.
  ScriptedKeyMetadata never(tlf::Type::Private, 0, AliceAndBob());
  base::Result<std::vector<tarncrypto::TLFCryptKey>> none = km_.GetTLFCryptKeyOfAllGenerations(ctx_, never);
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace libtarn
