/*
 * Tests the keyring in two ways, without a server. The first tests drive one empty keyring through
 * AddKey and then look up keys, seal prevs and boxes, and open them again to compare seeds. The
 * later ones build a matching sig chain and server answer with Chain, spoil one detail at a time
 * and pass the result to importLocked. That call leaves the keyring untouched, so one fixture can
 * serve many imports in a row.
 */
#include "libob/peruserkey/per_user_keyring.h"

#include <gtest/gtest.h>

#include "base/testing/background.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/key_errors.h"
#include "libob/util/testing/recording_logger.h"

namespace libob {
namespace {

// Fills all 32 bytes with v, so different values give different seeds. The tests use Seed(gen) as
// the seed of generation gen, which lets a failed comparison be traced to its generation.
PerUserKeySeed Seed(uint8_t v) {
  std::array<uint8_t, 32> b;
  b.fill(v);
  return PerUserKeySeed(b);
}

using base::testing::kCtx;

class PerUserKeyringTest : public ::testing::Test {
 protected:
  PerUserKeyringTest() { g_.Init(); }

  // The order of these members matters: g_ takes log_, k_ takes g_, and members are built in the
  // order they are declared. Init runs in the constructor's body, after all three exist.
  std::shared_ptr<testing::RecordingLogger> log_ = std::make_shared<testing::RecordingLogger>();
  GlobalContext g_{log_};
  StandardPerUserKeyring k_{g_, oxbeam1::UID("0123456789abcdef0123456789abcd19")};
};

TEST_F(PerUserKeyringTest, EmptyKeyringHasNoKeys) {
  EXPECT_EQ(StandardPerUserKeyring::New(g_, oxbeam1::UID()).error().Message(),
            "NewPerUserKeyring called with nil uid");
  EXPECT_EQ(k_.CurrentGeneration(), 0);
  EXPECT_FALSE(k_.HasAnyKeys());
  EXPECT_EQ(k_.GetLatestSigningKey(kCtx).error().Message(), "PerUserKeyring#GetLatestSigningKey no keys loaded");
  // The seed is not blank and 1 would be the next number, so the lack of a current generation is
  // what fails here.
  EXPECT_EQ(k_.PreparePrev(kCtx, Seed(1), 1).error().Message(), "attempt to prepare per-user-key prev with no keys");
  auto dh = MakeNaclDHKeyPairFromSecret(Seed(9).span());
  EXPECT_EQ(k_.PrepareBoxForNewDevice(kCtx, dh, dh).error().Message(),
            "PerUserKeyring#PrepareBoxForNewDevice no keys loaded");
}

TEST_F(PerUserKeyringTest, AddKeyAppendsTheNextGenerationOnly) {
  struct Case {
    oxbeam1::PerUserKeyGeneration gen;
    PerUserKeySeed seed;
    std::string error;
  };
  // The cases share one keyring and run in order. The first two must leave it empty, or the third
  // could not add generation 1. The fourth then shows that a generation can't be replaced by
  // another seed, and the last that the refusal did no harm.
  const Case cases[] = {
      {2, Seed(1), "cannot add key for non-next generation: 2 != 0+1"},
      {1, PerUserKeySeed(), "attempt to add blank per-user-key"},
      {1, Seed(1), ""},
      {1, Seed(2), "cannot add key for non-next generation: 1 != 1+1"},
      {2, Seed(2), ""},
  };
  for (const Case& c : cases) {
    // Seqnos are 7 times the generation, so generation 1 sits at 7 and 2 at 14, and the lookup of
    // seqno 8 further down finds nothing.
    base::Error err = k_.AddKey(kCtx, c.gen, 7 * c.gen, c.seed);
    EXPECT_EQ(err ? err.Message() : "", c.error);
  }
  EXPECT_EQ(k_.CurrentGeneration(), 2);
  // The expected keys are derived from the seeds directly, not read from the keyring, so the
  // lookups are checked against an independent result.
  auto g1 = expandPerUserKey(Seed(1));
  auto g2 = expandPerUserKey(Seed(2));
  EXPECT_EQ(k_.GetLatestSigningKey(kCtx)->GetKID(), g2->sigKey.GetKID());
  EXPECT_EQ(k_.GetEncryptionKeyByGeneration(kCtx, 1)->GetKID(), g1->encKey.GetKID());
  EXPECT_EQ(k_.GetEncryptionKeyBySeqno(kCtx, 7)->GetKID(), g1->encKey.GetKID());
  EXPECT_EQ(k_.GetEncryptionKeyByKID(kCtx, g2->encKey.GetKID())->GetKID(), g2->encKey.GetKID());

  EXPECT_EQ(k_.GetEncryptionKeyByGeneration(kCtx, 0).error().Message(),
            "PerUserKeyring#GetEncryptionKey bad generation number 0");
  EXPECT_EQ(k_.GetEncryptionKeyByGeneration(kCtx, 3).error().Message(), "no encryption key for generation 3");
  EXPECT_EQ(k_.GetEncryptionKeyBySeqno(kCtx, 8).error().Message(), "no encrypted key for seqno 8");
  // This KID belongs to a key the keyring holds, but to its signing half, so the search among
  // encryption keys must miss it.
  auto missing = k_.GetEncryptionKeyByKID(kCtx, g1->sigKey.GetKID());
  EXPECT_TRUE(base::isType<NotFoundError>(missing.error()));
}

TEST_F(PerUserKeyringTest, PrevAndBoxesCarryTheSeeds) {
  ASSERT_FALSE(k_.AddKey(kCtx, 1, 3, Seed(1)));
  // Only generation 1 is held, so a prev for 3 would skip 2.
  EXPECT_EQ(k_.PreparePrev(kCtx, Seed(2), 3).error().Message(), "incompatible prev generations 1 != 3-1");
  EXPECT_EQ(k_.PreparePrev(kCtx, PerUserKeySeed(), 2).error().Message(), "attempt to prev with blank per-user-key");
  auto prev = k_.PreparePrev(kCtx, Seed(2), 2);
  ASSERT_TRUE(prev.ok()) << prev.error().Message();
  // The key derived from the newer seed opens the prev, and what comes out is the older seed.
  auto opened = openPerUserKeyPrev(*prev, *Seed(2).derivePrevKey());
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(*opened == Seed(1));

  auto device = MakeNaclDHKeyPairFromSecret(Seed(8).span());
  auto sender = MakeNaclDHKeyPairFromSecret(Seed(9).span());
  auto box = k_.PrepareBoxForNewDevice(kCtx, device, sender);
  ASSERT_TRUE(box.ok());
  EXPECT_EQ(box->Generation, 1);
  // A named seed gives begin and end from one object; two separate Seed(1) calls would give
  // iterators into different temporaries.
  const PerUserKeySeed first = Seed(1);
  auto opened_box = device.DecryptFromString(box->Box);
  ASSERT_TRUE(opened_box.ok());
  EXPECT_TRUE(std::equal(first.span().begin(), first.span().end(), opened_box->plaintext.begin()));

  // The sender is also the second receiver, which shows that a key can box for itself and that the
  // boxes keep the order of the list.
  auto two = k_.PrepareBoxesForDevices(kCtx, Seed(2), 2, {device, sender}, sender);
  ASSERT_TRUE(two.ok());
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].ReceiverKID, sender.GetKID());
  // Same secret as the sender, but made into a signing pair, so the type of the key alone causes
  // the refusal.
  auto signer = MakeNaclSigningKeyPairFromSecret(Seed(9).span());
  EXPECT_EQ(k_.PrepareBoxesForDevices(kCtx, Seed(2), 2, {device}, signer).error().Message(),
            "Unexpected encryption key type: libob::NaclSigningKeyPair");
  EXPECT_EQ(k_.PrepareBoxesForDevices(kCtx, PerUserKeySeed(), 2, {device}, sender).error().Message(),
            "attempt to box blank per-user-key");
}

// A user whose chain announces per-user keys 1..n from seeds 1..n and one
// device encryption key, with the server's answer for that device.
struct Chain {
  // Seeds from 0x70 up stay clear of the small numbers used for generations, so device and
  // per-user seeds can't coincide.
  NaclDHKeyPair device = MakeNaclDHKeyPairFromSecret(Seed(0x70).span());
  NaclDHKeyPair revoked = MakeNaclDHKeyPairFromSecret(Seed(0x71).span());
  oxbeam1::UserPlusAllKeys upak;
  perUserKeySyncResp resp;

  explicit Chain(int n) {
    oxbeam1::PublicKey key;
    key.KID = device.GetKID();
    upak.Base.DeviceKeys.push_back(key);
    // The revoked key is listed on the chain so that a box it encrypted can still be accepted.
    oxbeam1::RevokedKey old;
    old.Key.KID = revoked.GetKID();
    upak.Base.RevokedDeviceKeys.push_back(old);
    oxbeam1::PublicKey sib;
    sib.KID = MakeNaclSigningKeyPairFromSecret(Seed(0x72).span()).GetKID();
    sib.IsSibkey = true;
    upak.Base.DeviceKeys.push_back(sib);
    for (int gen = 1; gen <= n; ++gen) {
      auto full = expandPerUserKey(Seed(gen));
      oxbeam1::PerUserKey puk;
      puk.Gen = gen;
      // Ten times the generation, so a seqno can't be mistaken for a generation.
      puk.Seqno = 10 * gen;
      puk.SigKID = full->sigKey.GetKID();
      puk.EncKID = full->encKey.GetKID();
      upak.Base.PerUserKeys.push_back(puk);
      // The newest seed travels in the box and each older one in a prev sealed under the seed
      // after it. For n = 3 that makes prevs 1 and 2.
      if (gen < n) {
        resp.Prevs.push_back({*newPerUserKeyPrev(Seed(gen), *Seed(gen + 1).derivePrevKey()), gen});
      }
    }
    // The device boxes to itself. With n = 0 there is neither a box nor a prev.
    if (n > 0) resp.Box = *NewPerUserKeyBox(Seed(n), device, device, n);
  }
};

TEST_F(PerUserKeyringTest, ImportOpensTheBoxAndWalksThePrevsNewestFirst) {
  Chain chain(3);
  // Chain lists the prevs as 1, 2, and here they arrive as 2, 1. All three seeds must still land
  // under their own generations.
  std::reverse(chain.resp.Prevs.begin(), chain.resp.Prevs.end());
  auto got = k_.importLocked(chain.resp, chain.device, newPerUserKeyChecker(chain.upak));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 3u);
  for (int gen = 1; gen <= 3; ++gen) EXPECT_TRUE(got->at(gen).seed == Seed(gen));

  // The box may come from a revoked device's key, never from an unknown one.
  Chain revoked(1);
  revoked.resp.Box = *NewPerUserKeyBox(Seed(1), revoked.device, revoked.revoked, 1);
  EXPECT_TRUE(k_.importLocked(revoked.resp, revoked.device, newPerUserKeyChecker(revoked.upak)).ok());
  // This key appears nowhere on the chain. The box is otherwise like the accepted one above, so
  // the sender alone decides.
  auto stranger = MakeNaclDHKeyPairFromSecret(Seed(0x7f).span());
  revoked.resp.Box = *NewPerUserKeyBox(Seed(1), revoked.device, stranger, 1);
  EXPECT_EQ(k_.importLocked(revoked.resp, revoked.device, newPerUserKeyChecker(revoked.upak)).error().Message(),
            "per-user-key import error: unexpected encrypting kid: " + stranger.GetKID().String());
}

TEST_F(PerUserKeyringTest, ImportRefusesWhatTheChainDoesNotSay) {
  struct Case {
    const char* name;
    std::function<void(Chain&)> spoil;
    std::string error;
  };
  // Each entry breaks one thing in an answer with three generations. Dropping the last chain key
  // leaves the chain at 2 while the box says 3. Erasing the second prev leaves 1 where 2 is due.
  // An extra prev remains after generation 1 is reached. An empty error text means that only the
  // failure is checked in the loop; the messages with KIDs in them are compared below it.
  const Case cases[] = {
      {"box ahead of the chain", [](Chain& c) { c.upak.Base.PerUserKeys.pop_back(); },
       "sync (3) and checker (2) disagree on generation"},
      {"no box but prevs", [](Chain& c) { c.resp.Box.reset(); }, "per-user-key import nil box"},
      {"a skipped prev", [](Chain& c) { c.resp.Prevs.erase(c.resp.Prevs.begin() + 1); },
       "import per-user-key mismatched generation: 2 != 1"},
      {"a prev too many", [](Chain& c) { c.resp.Prevs.push_back(c.resp.Prevs[0]); c.resp.Prevs.back().Generation = 0; },
       "per-user-key prev chain too long"},
      {"another device's box",
       [](Chain& c) { c.resp.Box->ReceiverKID = c.revoked.GetKID(); },
       ""},
      {"wrong signing key on the chain",
       [](Chain& c) { c.upak.Base.PerUserKeys[1].SigKID = c.upak.Base.PerUserKeys[0].SigKID; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, because spoil changes it.
    Chain chain(3);
    c.spoil(chain);
    auto got = k_.importLocked(chain.resp, chain.device, newPerUserKeyChecker(chain.upak));
    ASSERT_FALSE(got.ok());
    if (!c.error.empty()) {
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
  Chain chain(3);
  // Generation 2 now claims the signing key of generation 1. The error names the KID that the
  // chain expects, not the one derived from the seed.
  chain.upak.Base.PerUserKeys[1].SigKID = chain.upak.Base.PerUserKeys[0].SigKID;
  EXPECT_EQ(k_.importLocked(chain.resp, chain.device, newPerUserKeyChecker(chain.upak)).error().Message(),
            "import per-user-key: wrong sigKID expected " + chain.upak.Base.PerUserKeys[0].SigKID.String());
  Chain other(3);
  other.resp.Box->ReceiverKID = other.revoked.GetKID();
  auto err = k_.importLocked(other.resp, other.device, newPerUserKeyChecker(other.upak)).error();
  // The type is checked as well as the text, since the other errors in this test are compared by
  // message only.
  EXPECT_TRUE(base::isType<PerUserKeyImportError>(err));
  EXPECT_EQ(err.Message(), "per-user-key import error: wrong encryption kid: " + other.revoked.GetKID().String());

  // A user without per-user keys is a valid case: no box, no prevs and an empty chain give an
  // empty map. The missing box above fails because that chain does have keys.
  Chain none(0);
  auto empty = k_.importLocked(none.resp, none.device, newPerUserKeyChecker(none.upak));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace libob
