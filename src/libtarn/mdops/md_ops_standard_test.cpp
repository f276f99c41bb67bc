/*
 * Exercises fetching, verifying, putting and resolving revisions, with records signed by test
 * devices and a server that is either scripted or in memory. The fixture fills one configuration
 * object with fakes and real caches, and a test may swap a field between calls to change what the
 * next operation sees. For the scripted server, builder helpers make a signed revision, stamp it
 * with a server time and queue it as the reply. The tests then compare the returned revisions, the
 * error texts and the contents of the metadata cache. Key and name lookups can come from several
 * threads at once, so the fake registry locks its own state.
 */
#include "libtarn/mdops/md_ops_standard.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "libtarn/blocks/bsplitter.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/context/shared_executor.h"
#include "libtarn/crypto/testing/fake_crypto.h"
#include "libtarn/errors/errors.h"
#include "libtarn/keys/testing/fake_keys.h"
#include "libtarn/md/bare_root_metadata_v3.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/key_bundle_cache.h"
#include "libtarn/md/md_cache_standard.h"
#include "libtarn/md/testing/fake_md.h"
#include "libtarn/mdops/md_ops_config.h"
#include "libtarn/mdserver/mdserver_memory.h"
#include "libtarn/mdserver/testing/fake_md_server.h"
#include "libtarn/mdserver/testing/local_config.h"
#include "libtarn/mdserver/testing/signed_records.h"
#include "libtarn/vevuv/testing/fake_vevuv.h"

namespace libtarn {
namespace {

using testing::SignedRevision;
using testing::SigningDevice;
using testing::TestCodec;
using testing::TestCrypto;
using Revisions = std::vector<ImmutableRootMetadataPtr>;

const SigningDevice kAliceSigner = testing::MakeSigningDevice(1, "alice-laptop");
const SigningDevice kBobSigner = testing::MakeSigningDevice(2, "bob-phone");
// The fixture's fake clock starts at this same moment, so a revision stamped with it shows no
// offset between local and server time. The revocation cases count backwards from it.
const base::Time kServerTime = base::Time::FromUnix(1'000'000);

// Users by UID with their device keys; a revoked key passes for 60 s after
// its revocation, measured on the server's clock.
class KeyedVEVUV : public testing::FakeVEVUV {
 public:
  // An empty `revokedAt` means the key was never revoked and passes at any server time.
  struct Key {
    tarncrypto::VerifyingKey key;
    std::optional<base::Time> revokedAt;
  };

  // The base fake runs first and an error from it wins over the registry. With `namesLeft` at 1
  // the first lookup sees 1 and goes on, leaving 0; the next sees 0 and fails. Left unset, it sets
  // no limit.
  base::Result<libob::NormalizedUsername> GetNormalizedUsername(const base::Context& ctx,
                                                                const oxbeam1::UserOrTeamID& id) override {
    TARN_RETURN_IF_ERROR(testing::FakeVEVUV::GetNormalizedUsername(ctx, id).error());
    // The lock covers the countdown as well as the map, because lookups for one handle may run at
    // the same time on the shared executor.
    std::lock_guard lock(mu_);
    if (namesLeft && (*namesLeft)-- <= 0) return base::Errorf("no names left for %s", id.String());
    auto it = names.find(id.String());
    if (it == names.end()) return base::Errorf("no user %s", id.String());
    return libob::NewNormalizedUsername(it->second);
  }
  base::Error HasVerifyingKey(const base::Context& ctx, const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key,
                              base::Time atServerTime) override {
    // The gate comes before `mu_` is taken. A check that waited with `mu_` held would keep the
    // others out, and the gate could never fill.
    waitAtGate();
    TARN_RETURN_IF_ERROR(testing::FakeVEVUV::HasVerifyingKey(ctx, uid, key, atServerTime));
    std::lock_guard lock(mu_);
    // Indexing inserts an empty list for an unknown user, so even this lookup writes to the map
    // and needs the lock. An unknown user thus ends in the same not-found error as an unknown key.
    for (const Key& k : keys[uid.String()]) {
      if (k.key != key) continue;
      // The limit itself is excluded. With the server time at 1,000,000 s, a key revoked at
      // 999,970 is good until 1,000,030 and passes; one revoked at 999,910 was good until 999,970
      // and fails.
      if (!k.revokedAt || atServerTime < *k.revokedAt + base::kSecond * 60) return {};
    }
    return base::Error(VerifyingKeyNotFoundError(key));
  }
  // Reads a list separate from `keys` and takes no time, so revocation plays no part here. A test
  // can empty `keys` and still let a writer through by this path alone.
  base::Error HasUnverifiedVerifyingKey(const base::Context& ctx, const oxbeam1::UID& uid,
                                        const tarncrypto::VerifyingKey& key) override {
    TARN_RETURN_IF_ERROR(testing::FakeVEVUV::HasUnverifiedVerifyingKey(ctx, uid, key));
    std::lock_guard lock(mu_);
    for (const tarncrypto::VerifyingKey& k : unverified[uid.String()]) {
      if (k == key) return {};
    }
    return base::Error(VerifyingKeyNotFoundError(key));
  }

  // Holds key checks until `n` of them wait at once, then lets all pass;
  // keeps the most that ever waited together.
  void GateAt(size_t n) {
    // Set the gate before starting the operation it is to hold. Once it has opened it stays open,
    // so later checks pass straight through even if a new size is given.
    std::lock_guard lock(gateMu_);
    gateSize_ = n;
  }
  // Stays 0 until a gate size is set, since ungated checks return before they are counted.
  size_t mostTogether() {
    std::lock_guard lock(gateMu_);
    return most_;
  }

  std::map<std::string, std::string> names;
  // Name lookups fail after this many.
  std::optional<int> namesLeft;
  std::map<std::string, std::vector<Key>> keys;
  std::map<std::string, std::vector<tarncrypto::VerifyingKey>> unverified;

 private:
  // Called on the checking thread. With a size of 10, nine callers sleep and the tenth opens the
  // gate for everyone, so the peak count shows how many checks really overlapped.
  void waitAtGate() {
    std::unique_lock lock(gateMu_);
    if (gateSize_ == 0) return;
    inside_++;
    // The peak is updated before waiting and is never lowered, so it still stands after the
    // waiters have left.
    most_ = std::max(most_, inside_);
    if (inside_ >= gateSize_) opened_ = true;
    gateCv_.notify_all();
    // The wait releases `gateMu_`, which lets further callers in to be counted. The predicate also
    // lets through callers who arrive after the opening. If too few ever come, the timeout lets
    // them go, and a test fails on its count instead of hanging.
    gateCv_.wait_for(lock, std::chrono::seconds(30), [&] { return opened_; });
    inside_--;
  }

  // Guards the registry fields during lookups; tests fill those fields without it, before the
  // operation starts. It is never held together with `gateMu_`, as the gate's lock is released
  // before this one is taken.
  std::mutex mu_;
  std::mutex gateMu_;
  std::condition_variable gateCv_;
  size_t gateSize_ = 0, inside_ = 0, most_ = 0;
  bool opened_ = false;
};

// Signs as the device it is set to.
class SigningCrypto : public testing::FakeCrypto {
 public:
  SigningCrypto() : testing::FakeCrypto(TestCodec()) {}
  base::Result<tarncrypto::SignatureInfo> Sign(const base::Context& ctx, std::span<const uint8_t> data) override {
    return by->Sign(ctx, data);
  }
  base::Result<tarncrypto::SignatureInfo> SignForTARN(const base::Context& ctx,
                                                      std::span<const uint8_t> data) override {
    return by->SignForTARN(ctx, data);
  }
  // Replacing this changes the device that signs later puts. The default is alice's, whose
  // verifying key the tests also pass to the put calls.
  std::shared_ptr<testing::FixedKeySigner> by = kAliceSigner.signer;
};

// Refuses to keep any block changes embedded, which is what makes a put of a revision with
// embedded changes fail. The other answers are fixed values that no test looks at.
class NeverEmbedSplitter : public BlockSplitter {
 public:
  int64_t CheckSplit(const FileBlock&) override { return 0; }
  int64_t CopyUntilSplit(FileBlock&, bool, std::span<const uint8_t>, int64_t) override { return 0; }
  int MaxPtrsPerBlock() const override { return 1; }
  bool ShouldEmbedBlockChanges(BlockChanges&) const override { return false; }
};

// The components the operations read, as the test sets them.
class fakeMDOpsConfig : public mdOpsConfig {
 public:
  // The getters hand out a shared pointer, so a component swapped by a test stays alive for a
  // caller that already holds it, while the next call gets the new one.
  std::shared_ptr<libtarn::VEVUV> VEVUV() const override { return vevuv; }
  std::shared_ptr<libtarn::Crypto> Crypto() const override { return crypto; }
  std::shared_ptr<libtarn::MDServer> MDServer() const override { return mdServer; }
  std::shared_ptr<libtarn::KeyManager> KeyManager() const override { return keyManager; }
  std::shared_ptr<libtarn::MDCache> MDCache() const override { return mdCache; }
  std::shared_ptr<libtarn::KeyBundleCache> KeyBundleCache() const override { return keyBundleCache; }
  std::shared_ptr<libtarn::BlockCache> BlockCache() const override { return blockCache; }
  std::shared_ptr<libtarn::BlockOps> BlockOps() const override { return blockOps; }
  std::shared_ptr<libtarn::BlockSplitter> BlockSplitter() const override { return blockSplitter; }
  std::shared_ptr<blockChangesReader> BlockChangesReader() const override { return nullptr; }
  std::shared_ptr<libtarn::MDOps> MDOps() const override { return mdOps; }
  InitMode Mode() const override { return InitMode::Default; }

  std::shared_ptr<libtarn::VEVUV> vevuv;
  std::shared_ptr<libtarn::Crypto> crypto;
  std::shared_ptr<libtarn::MDServer> mdServer;
  std::shared_ptr<libtarn::KeyManager> keyManager;
  std::shared_ptr<libtarn::MDCache> mdCache;
  std::shared_ptr<libtarn::KeyBundleCache> keyBundleCache;
  std::shared_ptr<libtarn::BlockCache> blockCache;
  std::shared_ptr<libtarn::BlockOps> blockOps;
  std::shared_ptr<libtarn::BlockSplitter> blockSplitter;
  // The walk back through history reads earlier revisions through this field and not by a direct
  // call, so a test can script that history apart from the fetch itself. MDOpsStandard keeps a
  // plain reference to its configuration, so owning it here makes no ownership cycle.
  std::shared_ptr<libtarn::MDOps> mdOps;
};

// The record as a server hands it out: stamped with its time.
RootMetadataSignedPtr Stamped(const SignedRevision& rev, base::Time at = kServerTime) {
  // Reuses the signatures already made and does not sign again. A change made to the revision's
  // metadata after signing therefore travels with the old signatures, which the tampering cases
  // depend on. Passing an empty time gives a record without a server timestamp.
  return std::make_shared<const RootMetadataSigned>(
      makeRootMetadataSigned(rev.rmds.SigInfo, rev.rmds.WriterSigInfo, rev.rmds.MD.get(), at).value());
}

class MDOpsStandardTest : public ::testing::Test {
 public:
  // Name lookups run on the shared executor and can outlive the call that
  // failed first; they must end before the registry they read goes.
  ~MDOpsStandardTest() override {
    // The destructor body runs before any member is destroyed, so the registry, caches and
    // configuration are still there while the last lookups finish.
    EXPECT_TRUE(SharedExecutor().WaitIdle(base::kSecond * 30)) << "a lookup outlived its test";
  }
  // The member initialisers have already built `mdops` on the still empty configuration. Filling
  // it here is in time because collaborators are looked up when an operation runs, not at
  // construction.
  MDOpsStandardTest() {
    config->crypto = crypto;
    config->vevuv = vevuv;
    config->mdCache = std::make_shared<MDCacheStandard>();
    config->keyBundleCache = std::shared_ptr<KeyBundleCache>(NewKeyBundleCacheLRU(1 << 20));
    config->keyManager = keyman;
    config->blockCache = std::make_shared<testing::FakeBlockCache>();
    config->blockOps = std::make_shared<testing::FakeBlockOps>();
    config->blockSplitter = BlockSplitterSimple::New(64 * 1024, 8 * 1024, *TestCodec()).value();
    config->mdServer = fakeServer;
    config->mdOps = mdops;
    // Encryption and decryption get the same `key`, so whatever a put seals, and whatever Sealed()
    // makes, can be opened again on a fetch.
    keyman->calls.Reply("GetTLFCryptKeyForEncryption", key);
    keyman->calls.Reply("GetTLFCryptKeyForMDDecryption", key);
    vevuv->calls.Reply("GetCurrentSession", kAliceSigner.Session());
    vevuv->names = {{kAliceSigner.uid().String(), "alice"}, {kBobSigner.uid().String(), "bob"}};
    vevuv->keys[kAliceSigner.uid().String()] = {{kAliceSigner.signer->GetVerifyingKey(), std::nullopt}};
    vevuv->keys[kBobSigner.uid().String()] = {{kBobSigner.signer->GetVerifyingKey(), std::nullopt}};
  }

  tlf::Handle AliceHandle() const { return *tlf::MakeHandle({kAliceSigner.uid().AsUserOrTeam()}, {}, {}, {}, {}); }

  // Private data that opens with `key`.
  base::Bytes Sealed(PrivateMetadata pmd = {}) const {
    // Gives the encoded form of the encrypted data, which is what a revision stores. Sealing with
    // any other key would make the fetch fail at decryption, after the signatures had passed.
    return *TestCodec()->Encode(*TestCrypto().EncryptPrivateMetadata(pmd, key));
  }

  // Revision 1 of alice's private folder, its bundles cached.
  SignedRevision First() {
    SignedRevision rev = testing::FirstRevision(kTlf, AliceHandle(), kAliceSigner,
                                                testing::KeysOf({kAliceSigner.device}));
    rev.md->SetSerializedPrivateMetadata(Sealed());
    // The private data went in after the first signing, so the revision is signed again; with the
    // earlier signatures it would be refused like a tampered one.
    rev = testing::SignAs(rev.md, rev.extra, kAliceSigner);
    // A fetched record needs its key bundles. The fake server is given no reply for them, so they
    // have to be in the cache beforehand.
    CacheBundles(rev);
    return rev;
  }
  // `tweak` runs after the private data is set, so it may replace that data too. No bundles are
  // cached here; the chains built from First() rely on the ones cached there.
  SignedRevision Next(const SignedRevision& prev, const std::function<void(MutableBareRootMetadata&)>& tweak = {}) {
    return testing::NextRevision(prev, kAliceSigner, [&](MutableBareRootMetadata& md) {
      md.SetSerializedPrivateMetadata(Sealed());
      if (tweak) tweak(md);
    });
  }
  void CacheBundles(const SignedRevision& rev) {
    auto* v3 = dynamic_cast<ExtraMetadataV3*>(rev.extra.get());
    // A fatal assertion is allowed here because the function returns void. It ends this helper
    // alone, and First() would carry on without cached bundles.
    ASSERT_NE(v3, nullptr);
    config->KeyBundleCache()->PutTLFWriterKeyBundle(rev.md->GetTLFWriterKeyBundleID(),
                                                    std::make_shared<TLFWriterKeyBundleV3>(v3->GetWriterKeyBundle()));
    config->KeyBundleCache()->PutTLFReaderKeyBundle(rev.md->GetTLFReaderKeyBundleID(),
                                                    std::make_shared<TLFReaderKeyBundleV3>(v3->GetReaderKeyBundle()));
  }
  // A chain of `n` revisions from 1.
  std::vector<SignedRevision> Chain(int n) {
    // Starts with one revision whatever `n` is, so revision r sits at index r - 1 and even
    // Chain(0) holds revision 1.
    std::vector<SignedRevision> revs{First()};
    while (static_cast<int>(revs.size()) < n) revs.push_back(Next(revs.back()));
    return revs;
  }

  // Uses the in-memory server instead of the fake.
  void UseMemoryServer() {
    // Shares the fixture's clock and alice's session, so server times match `kServerTime` until
    // the clock is moved. The fake server still exists but is no longer asked.
    auto local = std::make_shared<testing::TestLocalConfig>(kAliceSigner.Session(), clock,
                                                            std::make_shared<testing::FixedTeamChecker>());
    memoryServer = NewMDServerMemory(local).value();
    config->mdServer = memoryServer;
  }

  // Revision 1 of alice's folder as the engine would make it.
  std::shared_ptr<RootMetadata> NewFolderMD(const tlf::ID& id) {
    TlfHandle h(tlf::Type::Private, {{kAliceSigner.uid().AsUserOrTeam(), libob::NewNormalizedUsername("alice")}}, {}, {},
                {}, std::nullopt, std::nullopt, "alice");
    auto md = std::make_shared<RootMetadata>(makeInitialRootMetadata(MetadataVer::SegregatedKeyBundles, id, h).value());
    auto eph = TestCrypto().MakeRandomTLFEphemeralKeys().value();
    auto keys = TestCrypto().MakeRandomTLFKeys().value();
    // The fixture's `key` goes in where the generated set's own crypt key might be expected,
    // because that is the key the fake key manager hands out for this folder.
    EXPECT_TRUE(md->AddKeyGeneration(*TestCodec(), TestCrypto(), testing::KeysOf({kAliceSigner.device}), {}, eph.Public,
                                     eph.Private, keys.Public, keys.Private, tarncrypto::TLFCryptKey(), key)
                    .ok());
    EXPECT_FALSE(md->finalizeRekey(TestCrypto()));
    return md;
  }
  // The next revision after a put one, as the engine would make it.
  std::shared_ptr<RootMetadata> Successor(const ImmutableRootMetadataPtr& prev) {
    // The copy leaves `prev` untouched, which matters as the cache may share it. Private fields
    // such as the last GC revision carry over, and so does a branch ID.
    auto md = std::make_shared<RootMetadata>(prev->md().deepCopy(*TestCodec()).value());
    // Number and previous root must move together: the successor of revision 1 is numbered 2 and
    // points at revision 1's ID. Two calls on the same `prev` give two rivals for the same number.
    md->SetRevision(tarnmd::Revision(tarnmd::Number(prev->md().Revision()) + 1));
    md->SetPrevRoot(prev->MdID());
    return md;
  }

  const tlf::ID kTlf = testing::TestTlfID(tlf::Type::Private);
  base::Context ctx = base::Context::Background();
  tarncrypto::TLFCryptKey key = TestCrypto().MakeRandomTLFKeys()->CryptKey;
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>(kServerTime);
  std::shared_ptr<fakeMDOpsConfig> config = std::make_shared<fakeMDOpsConfig>();
  std::shared_ptr<SigningCrypto> crypto = std::make_shared<SigningCrypto>();
  std::shared_ptr<KeyedVEVUV> vevuv = std::make_shared<KeyedVEVUV>();
  std::shared_ptr<testing::FakeKeyManager> keyman = std::make_shared<testing::FakeKeyManager>();
  std::shared_ptr<testing::FakeMDServer> fakeServer = std::make_shared<testing::FakeMDServer>();
  std::shared_ptr<MDServerMemory> memoryServer;
  // Declared last because its initialiser uses `config` and `clock`, and members are built in the
  // order they are declared.
  std::shared_ptr<MDOpsStandard> mdops = std::make_shared<MDOpsStandard>(*config, TestCodec(), clock, nullptr);
};

// Runs one fetch per case through the whole check: signatures, folder and branch, server time, and
// the writer's key. A failure must have both the expected text and the expected error type.
TEST_F(MDOpsStandardTest, VerificationOfAFetchedRevision) {
  const std::string path = "/oxbeam/private/alice";
  const std::string aliceKey = kAliceSigner.signer->GetVerifyingKey().String();
  struct Case {
    std::string name;
    // A function and not a ready record, so that each one is built when its case runs and can
    // queue further replies on the fixture's server.
    std::function<RootMetadataSignedPtr(MDOpsStandardTest&)> record;
    // Applied to a freshly filled registry just before the fetch; left empty, alice's key is valid
    // and her name resolves.
    std::function<void(KeyedVEVUV&)> keys;
    // Fetches with GetUnmergedForTLF on this branch when set.
    std::optional<BranchID> branch;
    tlf::ID asked;
    std::string err;  // empty: verified
    // Looked at only when `err` is set. True expects the error for a writer key that cannot be
    // confirmed, false the one for a record that does not match.
    bool unverifiable = false;
  };
  const tlf::ID other = *tlf::ParseID("0123456789abcdef0123456789abcd96");
  const std::vector<Case> cases = {
      {"valid", [](MDOpsStandardTest& t) { return Stamped(t.First()); }, {}, {}, kTlf, ""},
      {"tampered after signing",
       [](MDOpsStandardTest& t) {
         SignedRevision rev = t.First();
         // Changes the metadata that the signed record shares, after both signatures were made.
         rev.md->SetRefBytes(77);
         return Stamped(rev);
       },
       {}, {}, kTlf, "Could not verify metadata (revision=1) for directory " + path + " (id=" + kTlf.String() + "): "},
      {"another folder", [](MDOpsStandardTest& t) { return Stamped(t.First()); }, {}, {}, other,
       "Could not verify metadata (revision=1) for directory " + other.String() + " (id=" + kTlf.String() +
           "): MD contained unexpected folder id " + kTlf.String() + ", expected " + other.String()},
      {"another branch",
       [](MDOpsStandardTest& t) {
         // The record is properly signed for branch 1 but branch 2 is asked for, so only the
         // comparison of branch IDs can reject it. The error gives the folder's ID in place of its
         // path.
         SignedRevision first = t.First();
         return Stamped(testing::NextUnmerged(first, kAliceSigner, testing::BranchOf(1)));
       },
       {}, testing::BranchOf(2), kTlf,
       "Could not verify metadata (revision=2) for directory " + kTlf.String() + " (id=" + kTlf.String() +
           "): MD contained unexpected branch id " + testing::BranchOf(1).String() + ", expected " +
           testing::BranchOf(2).String() + ", folder id " + kTlf.String()},
      {"unknown writer key, unknown name", [](MDOpsStandardTest& t) { return Stamped(t.First()); },
       [](KeyedVEVUV& v) {
         // With no keys the writer's check fails. The single name allowed goes to the handle, so
         // the lookup for the error text fails and the message falls back to the UID.
         v.keys.clear();
         v.namesLeft = 1;  // the folder's handle still resolves
       },
       {}, kTlf,
       path + " was last written by an unknown device claiming to belong to user uid: " + kAliceSigner.uid().String() +
           ".  The device has possibly been revoked by the user.  Use `oxbeam log send` to file an issue with the "
           "Oxbeam admins.",
       true},
      {"key revoked 30 s before the server time", [](MDOpsStandardTest& t) { return Stamped(t.First()); },
       [](KeyedVEVUV& v) { v.keys[kAliceSigner.uid().String()][0].revokedAt = kServerTime - base::kSecond * 30; }, {},
       kTlf, ""},
      {"key revoked 90 s before the server time", [](MDOpsStandardTest& t) { return Stamped(t.First()); },
       [](KeyedVEVUV& v) { v.keys[kAliceSigner.uid().String()][0].revokedAt = kServerTime - base::kSecond * 90; }, {},
       kTlf,
       path + " was last written by an unknown device claiming to belong to user alice.  The device has possibly "
              "been revoked by the user.  Use `oxbeam log send` to file an issue with the Oxbeam admins.",
       true},
      {"finalized folder with an unverified key",
       [](MDOpsStandardTest& t) {
         const tlf::HandleExtension finalized = *tlf::NewHandleExtension(
             tlf::HandleExtensionFinalized, 1, libob::NewNormalizedUsername("alice"), base::Time::FromUnix(86400));
         SignedRevision first = t.First();
         // Gives a walk back from the final copy its earlier revision. The configuration points at
         // the operations under test here, so such a range read ends at this same fake server.
         t.fakeServer->calls.Reply("GetRange", std::vector<RootMetadataSignedPtr>{Stamped(first)});
         return std::make_shared<const RootMetadataSigned>(
             Stamped(first)->MakeFinalCopy(*TestCodec(), kServerTime, finalized).value());
       },
       [](KeyedVEVUV& v) {
         // The key is now found only in the unverified list, so the case passes only if a
         // finalized folder falls back to that check.
         v.keys.clear();
         v.unverified[kAliceSigner.uid().String()] = {kAliceSigner.signer->GetVerifyingKey()};
       },
       {}, kTlf, ""},
      {"no server time", [](MDOpsStandardTest& t) { return Stamped(t.First(), base::Time()); }, {}, {}, kTlf,
       "Could not verify metadata (revision=1) for directory " + path + " (id=" + kTlf.String() +
           "): MD has no server timestamp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases clear keys, revoke them and limit names, so each starts from a new registry that knows
    // alice alone.
    vevuv = std::make_shared<KeyedVEVUV>();
    vevuv->calls.Reply("GetCurrentSession", kAliceSigner.Session());
    vevuv->names = {{kAliceSigner.uid().String(), "alice"}};
    vevuv->keys[kAliceSigner.uid().String()] = {{kAliceSigner.signer->GetVerifyingKey(), std::nullopt}};
    if (c.keys) c.keys(*vevuv);
    config->vevuv = vevuv;
    // A fresh cache ensures that the entry found below was put there by this case's fetch and not
    // by an earlier one.
    config->mdCache = std::make_shared<MDCacheStandard>();
    fakeServer->calls.Reply("GetForTLF", c.record(*this));

    base::Result<ImmutableRootMetadataPtr> got =
        c.branch ? mdops->GetUnmergedForTLF(ctx, c.asked, *c.branch) : mdops->GetForTLF(ctx, c.asked);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      ASSERT_NE(*got, nullptr);
      EXPECT_EQ((*got)->LocalTimestamp(), kServerTime) << "no offset from the server's clock";
      auto cached = config->MDCache()->Get(kTlf, (*got)->md().Revision(), NullBranchID);
      ASSERT_TRUE(cached.ok());
      // Compares pointers: the cache must hold the very object that was returned, not an equal
      // copy.
      EXPECT_EQ(*cached, *got);
      continue;
    }
    ASSERT_FALSE(got.ok());
    // Only the start is compared, as several expected texts stop before the underlying reason,
    // which is not pinned down here.
    EXPECT_EQ(got.error().Message().substr(0, c.err.size()), c.err);
    EXPECT_EQ(base::isType<UnverifiableTlfUpdateError>(got.error()), c.unverifiable);
    EXPECT_EQ(base::isType<MDMismatchError>(got.error()), !c.unverifiable);
  }
  // A successful result has an error with an empty message, so this asserts success and does not
  // look at the handle.
  EXPECT_EQ(mdops->GetLatestHandleForTLF(ctx, kTlf).error().Message(), "");
}

// Fetches revision 12, whose writer part and writer signature come from revision 1. The check has
// to walk back past ten copied revisions to the last uncopied one and hold the signature against
// that.
TEST_F(MDOpsStandardTest, CopiedWriterMetadataIsCheckedAgainstTheLastUncopiedRevision) {
  // Revisions 2 to 12 are rekeys, which carry revision 1's writer part.
  std::vector<SignedRevision> revs{First()};
  for (int r = 2; r <= 12; r++) {
    SignedRevision next = testing::NextRevision(revs.back(), kAliceSigner, [](MutableBareRootMetadata& md) {
      md.SetWriterMetadataCopiedBit();
      md.SetRekeyBit();
    });
    // The writer signature is taken from revision 1 because a copied writer part keeps its
    // original signature, while the outer signature stays this revision's own. The empty time does
    // not matter, as Stamped() sets one before the fetch.
    next.rmds = makeRootMetadataSigned(next.rmds.SigInfo, revs.front().rmds.WriterSigInfo, next.md, base::Time())
                    .value();
    revs.push_back(next);
  }
  // What the history walk reads: earlier revisions as already verified.
  auto verified = [&](int r, bool copied, bool altered = false) {
    // A deep copy, so that marking or altering one case's history leaves `revs` as it was for the
    // next case.
    auto md = std::make_shared<RootMetadata>(revs[static_cast<size_t>(r - 1)].md->DeepCopy(*TestCodec()).value(),
                                             revs[0].extra);
    if (copied) md->SetWriterMetadataCopiedBit();
    if (altered) md->SetSerializedPrivateMetadata(base::Bytes{7});
    return ImmutableRootMetadataPtr(std::make_shared<ImmutableRootMetadata>(
        md, kAliceSigner.signer->GetVerifyingKey(), testing::MDIDOf(static_cast<uint8_t>(r)), kServerTime, true));
  };
  struct Case {
    // `firstCopied` marks revision 1 as copied too, so the walk runs out without an uncopied
    // revision. `firstAltered` keeps it uncopied but changes its private data, so the old
    // signature no longer fits.
    bool firstCopied;
    bool firstAltered;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {false, false, ""},
           {false, true,
            base::Format("Could not verify uncopied writer metadata from revision 1 of folder %s with signature from "
                         "revision 12: ",
                         kTlf.String())},
           {true, false, base::Format("Couldn't find uncopied MD previous to revision 12 of folder %s for checking the "
                               "writer timestamp",
                               kTlf.String())}}) {
    SCOPED_TRACE(c.firstCopied);
    // Answers by the range asked: 2-11, then 1.
    class RangedMDOps : public testing::FakeMDOps {
     public:
      base::Result<Revisions> GetRange(const base::Context& ctx, const tlf::ID& id, tarnmd::Revision start,
                                       tarnmd::Revision stop) override {
        // The base call records the request for the later comparison and passes on its error; its
        // own answer is dropped in favour of the revisions picked below.
        TARN_RETURN_IF_ERROR(testing::FakeMDOps::GetRange(ctx, id, start, stop).error());
        Revisions out;
        for (const auto& md : all) {
          const int64_t r = tarnmd::Number(md->md().Revision());
          // Both ends are included, so a request for 1 to 1 still gives one revision.
          if (r >= tarnmd::Number(start) && r <= tarnmd::Number(stop)) out.push_back(md);
        }
        return out;
      }
      Revisions all;
    };
    auto ranged = std::make_shared<RangedMDOps>();
    ranged->all.push_back(verified(1, c.firstCopied, c.firstAltered));
    for (int r = 2; r <= 11; r++) ranged->all.push_back(verified(r, true));
    // Only the history reads go to this fake. Revision 12 itself is fetched through `mdops` from
    // the fake server.
    config->mdOps = ranged;
    config->mdCache = std::make_shared<MDCacheStandard>();
    fakeServer->calls.Reply("GetForTLF", Stamped(revs.back()));

    auto got = mdops->GetForTLF(ctx, kTlf);
    // The walk goes in steps of ten, newest first: below revision 12 it takes 2 to 11, then the
    // next step is cut off at 1. The same two reads are expected whether the check succeeds or
    // fails.
    EXPECT_EQ(ranged->calls.Calls(),
              (std::vector<std::string>{base::Format("GetRange(%s 2 11)", kTlf.String()),
                                        base::Format("GetRange(%s 1 1)", kTlf.String())}));
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(tarnmd::Number((*got)->md().Revision()), 12);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message().substr(0, c.err.size()), c.err);
    }
  }

  // A copied writer part on an unmerged branch is refused at once.
  SignedRevision unmerged = testing::NextRevision(revs[0], kAliceSigner, [](MutableBareRootMetadata& md) {
    md.SetWriterMetadataCopiedBit();
    md.SetUnmerged();
    md.SetBranchID(testing::BranchOf(4));
  });
  fakeServer->calls.Reply("GetForTLF", Stamped(unmerged));
  auto refused = mdops->GetUnmergedForTLF(ctx, kTlf, testing::BranchOf(4));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            base::Format("Revision 2 for %s has a copied writer metadata, but is unexpectedly not merged",
                         kTlf.String()));
}

TEST_F(MDOpsStandardTest, RangesVerifyInParallelAndInOrder) {
  std::vector<SignedRevision> chain = Chain(25);
  // Takes revision numbers, which may repeat or leave gaps, so a test can compose answers that do
  // not fit the request.
  auto records = [&](std::vector<int> revs) {
    std::vector<RootMetadataSignedPtr> out;
    for (int r : revs) out.push_back(Stamped(chain[static_cast<size_t>(r - 1)]));
    return out;
  };
  std::vector<int> all;
  for (int r = 1; r <= 25; r++) all.push_back(r);

  // 25 records are checked by exactly 10 workers at once.
  vevuv->GateAt(10);
  fakeServer->calls.Reply("GetRange", records(all));
  auto got = mdops->GetRange(ctx, kTlf, tarnmd::Revision(1), tarnmd::Revision(25));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 25u);
  // The checks finish in no fixed order, so this shows that results are placed by position and not
  // by completion.
  for (size_t i = 0; i < got->size(); i++) EXPECT_EQ(tarnmd::Number((*got)[i]->md().Revision()), int64_t(i) + 1);
  // Fewer than ten workers would never open the gate and would leave a lower peak; more could push
  // it past ten.
  EXPECT_EQ(vevuv->mostTogether(), 10u);

  struct Case {
    std::string name;
    std::vector<RootMetadataSignedPtr> answer;
    std::string err;
  };
  std::vector<RootMetadataSignedPtr> broken = records({5, 6});
  SignedRevision stranger = Next(chain[4], [](MutableBareRootMetadata& md) { md.SetRefBytes(3); });
  // Revision 6 gets a previous root that is not revision 5's ID and is then signed again, so its
  // signatures hold and only the link between the two is wrong. The expected error names revision
  // 5, the earlier of the pair.
  stranger.md->SetPrevRoot(testing::MDIDOf(9));
  broken[1] = Stamped(testing::SignAs(stranger.md, stranger.extra, kAliceSigner));
  std::vector<RootMetadataSignedPtr> tampered = records(all);
  // Copying a SignedRevision copies the pointer to its metadata, so the change below also reaches
  // revision 12 in `chain`. The records built after this use other revisions.
  SignedRevision bad = chain[11];
  bad.md->SetRefBytes(5);
  tampered[11] = Stamped(bad);
  const std::vector<Case> cases = {
      {"empty", {}, ""},
      {"outside the range", records({5, 6, 8}), "Unexpected revision 8; expected something between 5 and 7 inclusive"},
      {"twice", records({5, 5}), "Got revision 5 twice"},
      {"broken chain", broken,
       base::Format("Could not verify metadata (revision=5) for directory /oxbeam/private/alice (id=%s): ",
                    kTlf.String())},
      {"one bad record fails the range", tampered,
       base::Format("Could not verify metadata (revision=12) for directory /oxbeam/private/alice (id=%s): ",
                    kTlf.String())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakeServer->calls.Reply("GetRange", c.answer);
    // The tampered answer holds 25 records for a request of 5 to 7, yet the error expected is
    // revision 12's failed check. Records are thus verified before their numbers are compared with
    // the range.
    auto r = mdops->GetRange(ctx, kTlf, tarnmd::Revision(5), tarnmd::Revision(7));
    if (c.err.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      EXPECT_TRUE(r->empty());
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message().substr(0, c.err.size()), c.err);
  }

  fakeServer->calls.FailWith("GetRange", base::NewError("server down"));
  EXPECT_EQ(mdops->GetRange(ctx, kTlf, tarnmd::Revision(1), tarnmd::Revision(2)).error().Message(), "server down");
}

// Takes one folder through its life: merged revisions 1 and 2, an unmerged branch with revisions 3
// and 4, and a resolution that becomes merged revision 3. Later steps build on what earlier ones
// put, so their order matters.
TEST_F(MDOpsStandardTest, PutsThroughTheMemoryServer) {
  UseMemoryServer();
  const tlf::ID id = memoryServer->GetForHandle(ctx, AliceHandle(), MergeStatus::Merged)->id;
  std::shared_ptr<RootMetadata> first = NewFolderMD(id);
  // A mark in the private data. Reading 4 back proves the trip through encryption and decryption,
  // and later tells the accepted revision 2 from the rejected one, marked 9.
  first->SetLastGCRevision(tarnmd::Revision(4));
  const tarncrypto::VerifyingKey deviceKey = kAliceSigner.signer->GetVerifyingKey();
  auto put = mdops->Put(ctx, first, deviceKey);
  ASSERT_TRUE(put.ok()) << put.error().Message();

  // The newest revision reads back equal, and was cached by the put.
  auto head = mdops->GetForTLF(ctx, id);
  ASSERT_TRUE(head.ok()) << head.error().Message();
  EXPECT_EQ((*head)->MdID(), (*put)->MdID());
  EXPECT_EQ(tarnmd::Number((*head)->md().Data().LastGCRevision), 4);
  EXPECT_EQ((*head)->LastModifyingWriterVerifyingKey(), deviceKey);
  EXPECT_EQ(*config->MDCache()->Get(id, tarnmd::Revision(1), NullBranchID), *head);

  // By handle as well; an unmerged head that does not exist is no revision.
  auto byHandle = mdops->GetForHandle(ctx, (*head)->GetTlfHandle(), MergeStatus::Merged);
  ASSERT_TRUE(byHandle.ok()) << byHandle.error().Message();
  EXPECT_EQ(byHandle->id, id);
  EXPECT_EQ(byHandle->md->MdID(), (*put)->MdID());
  auto noUnmerged = mdops->GetForHandle(ctx, (*head)->GetTlfHandle(), MergeStatus::Unmerged);
  ASSERT_TRUE(noUnmerged.ok()) << noUnmerged.error().Message();
  // A missing unmerged head is a success with a null revision and an empty ID, so callers must
  // check `md` before using it.
  EXPECT_EQ(noUnmerged->md, nullptr);
  EXPECT_EQ(noUnmerged->id, tlf::ID());

  // A second put of the same revision conflicts and caches nothing new.
  std::shared_ptr<RootMetadata> second = Successor(*head);
  ASSERT_TRUE(mdops->Put(ctx, second, deviceKey).ok());
  std::shared_ptr<RootMetadata> conflicting = Successor(*head);
  conflicting->SetLastGCRevision(tarnmd::Revision(9));
  EXPECT_FALSE(mdops->Put(ctx, conflicting, deviceKey).ok());
  // The accepted revision 2 inherited the 4 from revision 1. A 9 here would mean that the losing
  // put had overwritten the cache entry.
  EXPECT_EQ(tarnmd::Number((*config->MDCache()->Get(id, tarnmd::Revision(2), NullBranchID))->md().Data().LastGCRevision),
            4);

  // Unmerged puts: one random branch ID per branch, kept by later puts.
  auto head2 = *mdops->GetForTLF(ctx, id);
  // Becomes revision 3. It has no branch ID of its own yet, so the put has to choose one.
  auto u1 = mdops->PutUnmerged(ctx, Successor(head2), deviceKey);
  ASSERT_TRUE(u1.ok()) << u1.error().Message();
  const BranchID bid = (*u1)->md().BID();
  EXPECT_NE(bid, NullBranchID);
  // Successor() copies the branch ID along with the rest, and the put must keep it or revision 4
  // would land on a different branch from revision 3.
  auto u2 = mdops->PutUnmerged(ctx, Successor(*u1), deviceKey);
  ASSERT_TRUE(u2.ok()) << u2.error().Message();
  EXPECT_EQ((*u2)->md().BID(), bid);
  EXPECT_TRUE(config->MDCache()->Get(id, tarnmd::Revision(4), bid).ok());
  // The range is wider than the branch; revisions outside it are left out without an error,
  // leaving 3 and 4.
  auto branch = mdops->GetUnmergedRange(ctx, id, bid, tarnmd::Revision(1), tarnmd::Revision(10));
  ASSERT_TRUE(branch.ok()) << branch.error().Message();
  EXPECT_EQ(branch->size(), 2u);

  // The branch resolves into the next merged revision.
  auto resolved = mdops->ResolveBranch(ctx, id, bid, {}, Successor(head2), deviceKey);
  ASSERT_TRUE(resolved.ok()) << resolved.error().Message();
  auto merged = mdops->GetRange(ctx, id, tarnmd::Revision(1), tarnmd::Revision(10));
  ASSERT_TRUE(merged.ok()) << merged.error().Message();
  EXPECT_EQ(merged->size(), 3u);
}

TEST_F(MDOpsStandardTest, PutRefusals) {
  // A merged put of an unmerged revision calls nothing.
  std::shared_ptr<RootMetadata> unmerged = NewFolderMD(kTlf);
  unmerged->SetUnmerged();
  auto refused = mdops->Put(ctx, unmerged, kAliceSigner.signer->GetVerifyingKey());
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(base::isType<UnexpectedUnmergedPutError>(refused.error()));
  EXPECT_EQ(refused.error().Message(), "Unmerged puts are not allowed");
  // Both call lists are empty, so the refusal comes before any user lookup or server request.
  EXPECT_TRUE(vevuv->calls.Calls().empty());
  EXPECT_TRUE(fakeServer->calls.Calls().empty());

  // Embedded changes the splitter wants moved out.
  config->blockSplitter = std::make_shared<NeverEmbedSplitter>();
  auto embedded = mdops->Put(ctx, NewFolderMD(kTlf), kAliceSigner.signer->GetVerifyingKey());
  ASSERT_FALSE(embedded.ok());
  EXPECT_EQ(embedded.error().Message(), "MD has embedded block changes, but shouldn't");
  EXPECT_TRUE(fakeServer->calls.Calls().empty());

  // A server refusal caches nothing.
  config->blockSplitter = BlockSplitterSimple::New(64 * 1024, 8 * 1024, *TestCodec()).value();
  fakeServer->calls.FailWith("Put", base::NewError("conflict"));
  EXPECT_EQ(mdops->Put(ctx, NewFolderMD(kTlf), kAliceSigner.signer->GetVerifyingKey()).error().Message(), "conflict");
  // The cache is filled only after the server has accepted the revision; otherwise readers could
  // be given one that does not exist there.
  EXPECT_FALSE(config->MDCache()->Get(kTlf, tarnmd::Revision(1), NullBranchID).ok());

  // A failed prune comes after the resolution is on the server and cached.
  fakeServer = std::make_shared<testing::FakeMDServer>();
  config->mdServer = fakeServer;
  fakeServer->calls.FailWith("PruneBranch", base::NewError("prune failed"));
  auto resolved = mdops->ResolveBranch(ctx, kTlf, testing::BranchOf(3), {}, NewFolderMD(kTlf),
                                       kAliceSigner.signer->GetVerifyingKey());
  // An error from ResolveBranch does not mean that nothing was written. Here the put succeeded and
  // was cached and the prune alone failed, so a caller must not assume the old head still stands.
  ASSERT_FALSE(resolved.ok());
  EXPECT_EQ(resolved.error().Message(), "prune failed");
  EXPECT_EQ(fakeServer->calls.Count("Put"), 1u);
  EXPECT_TRUE(config->MDCache()->Get(kTlf, tarnmd::Revision(1), NullBranchID).ok());
}

TEST_F(MDOpsStandardTest, AVerifiedRecordIsConsumed) {
  SignedRevision first = First();
  RootMetadataSignedPtr rmds = Stamped(first);
  auto extra = first.extra;
  TlfHandle h(tlf::Type::Private, {{kAliceSigner.uid().AsUserOrTeam(), libob::NewNormalizedUsername("alice")}}, {}, {}, {},
              std::nullopt, std::nullopt, "alice");
  // Called directly, with the handle already resolved. The null lock is what a single record
  // passes, since no other checks of a range run beside it.
  auto got = mdops->processMetadata(ctx, h, rmds, extra, nullptr);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // The caller's pointer is reset by the call, so anything still needed from the record has to be
  // taken out beforehand.
  EXPECT_EQ(rmds, nullptr);
}

}  // namespace
}  // namespace libtarn
