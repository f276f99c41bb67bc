/*
 * Checks how a key bundle lists, finds and describes its identities, on keys built packet by
 * packet. ThreeIdentities gives a parsed bundle with signed user IDs, used for the lookups and the
 * choice of the primary identity. BareKey fills an entity by hand, without the key reader, to try
 * the key line with several algorithms. Tests that print dates run in KeyDescriptionTest, which
 * pins the time zone and puts it back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "crypto/openpgp/testing/entities.h"
#include "libob/pgp/identity.h"
#include "libob/pgp/key_bundle.h"

namespace libob {
namespace {

using packet::testing::Cat;
using packet::testing::Wire;
namespace pt = packet::testing;
namespace ot = openpgp::testing;

// Ten seconds after kKeyTime, so a test can tell the time of Bob's signature from that of Alice's,
// which is expected at kKeyTime.
constexpr int64_t kBobSigned = ot::kKeyTime + 10;
constexpr uint32_t kBobLifetime = 3600;

// One Ed25519 key with three identities; Bob's is flagged primary.
std::shared_ptr<PGPKeyBundle> ThreeIdentities(bool flag_bob = true) {
  auto key = ot::EdDSAKey(0x42);
  auto identity = [&](std::string_view id, const ot::SigSpec& spec) {
    // The same key is passed twice, as signer and as signed key, which makes this a
    // self-signature. It goes right behind its user ID.
    return Cat({ot::UserIdPacket(id), ot::UserIdSig(id, *key, *key, packet::SigTypePositiveCert, spec)});
  };
  ReadKeyResult r = ReadOneKeyFromBytes(Cat({
      ot::PublicPart(*key),
      identity("Alice <alice@example.com>", {}),
      identity("Bob (work) <Bob@Example.com>",
               {.created = kBobSigned, .key_lifetime = kBobLifetime, .primary = flag_bob}),
      identity("carol < carol@oxbeam.io>", {}),
  }));
  EXPECT_FALSE(r.err) << r.err.Message();
  return r.bundle;
}

// A bundle of a lone public key (no identities) with a modulus or prime of
// `bits` bits.
PGPKeyBundle BareKey(packet::PublicKeyAlgorithm algo, size_t bits) {
  // bits / 8 bytes with the top bit set give exactly `bits` bits: 2048 makes 256 bytes starting
  // with 0x80. Starting with 0x5a, whose top bit is clear, the number would count as 2047 bits.
  Wire number(bits / 8, 0x5a);
  number[0] = 0x80;
  Wire body = pt::KeyHead(algo);
  // The numbers follow in the order the key format sets: p, q, g, y for DSA, p, g, y for ElGamal,
  // n and e for RSA. The first one sets the reported size.
  if (algo == packet::PubKeyAlgoDSA) {
    body = Cat({body, pt::Mpi(number), pt::Mpi(Wire(20, 0x5a)), pt::Mpi(Wire{2}), pt::Mpi(Wire{3})});
  } else if (algo == packet::PubKeyAlgoElGamal) {
    body = Cat({body, pt::Mpi(number), pt::Mpi(Wire{2}), pt::Mpi(Wire{3})});
  } else {
    body = Cat({body, pt::Mpi(number), pt::Mpi(Wire{1, 0, 1})});
  }
  auto entity = std::make_shared<openpgp::Entity>();
  entity->PrimaryKey = pt::ReadAs<packet::PublicKey>(pt::Packet(6, body));
  return PGPKeyBundle(entity);
}

class KeyDescriptionTest : public ::testing::Test {
 protected:
  // Dates are in the local time zone; pinned so that the texts are known.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied before setenv, which may overwrite the storage getenv points to. An unset TZ leaves
    // saved_tz_ without a value, so TearDown can tell it from one set to an empty string.
    if (tz != nullptr) saved_tz_ = tz;
    setenv("TZ", "UTC", 1);
    // localtime_r need not read TZ again by itself, so tzset must follow the change.
    tzset();
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_tz_;
};

TEST_F(KeyDescriptionTest, KeyLineByAlgorithm) {
  struct Case {
    packet::PublicKeyAlgorithm algo;
    size_t bits;
    std::string want;
  } cases[] = {
      {packet::PubKeyAlgoRSA, 2048, "2048-bit RSA key"},
      {packet::PubKeyAlgoRSAEncryptOnly, 1024, "1024-bit RSA key"},
      {packet::PubKeyAlgoRSASignOnly, 4096, "4096-bit RSA key"},
      {packet::PubKeyAlgoDSA, 1024, "1024-bit DSA key"},
      {packet::PubKeyAlgoElGamal, 2048, "2048-bit <UNKNOWN TYPE> key"},
  };
  for (const Case& c : cases) {
    PGPKeyBundle bundle = BareKey(c.algo, c.bits);
    const auto [algorithm, kid, created] = bundle.KeyInfo();
    EXPECT_EQ(algorithm, c.want);
    EXPECT_EQ(kid, ToKeyID(bundle.GetFingerprint()));
    EXPECT_EQ(kid.size(), 16u);
    EXPECT_EQ(created, "2020-07-04");
    const std::string line = c.want + ", ID " + kid + ", created 2020-07-04";
    EXPECT_EQ(bundle.KeyDescription(), line);
    // No identities: the key line alone, and two blanks before the key ID.
    EXPECT_EQ(bundle.GetPrimaryUID(), "");
    EXPECT_TRUE(bundle.UsersDescription().empty());
    EXPECT_EQ(bundle.VerboseDescription(), line);
    EXPECT_EQ(bundle.HumanDescription(), "PGP key  " + kid);
  }
}

TEST_F(KeyDescriptionTest, UsersLineNamesThePrimaryIdentity) {
  // Bob stands second, so only his flag can make him the choice.
  auto bundle = ThreeIdentities();
  const std::string uid = "Bob (work) <Bob@Example.com>";
  EXPECT_EQ(bundle->GetPrimaryUID(), uid);
  EXPECT_EQ(bundle->UsersDescription(), std::vector<std::string>{"user: " + uid});
  const std::string kid = ToKeyID(bundle->GetFingerprint());
  EXPECT_EQ(bundle->KeyDescription(), "256-bit EdDSA key, ID " + kid + ", created 2020-07-04");
  EXPECT_EQ(bundle->VerboseDescription(), "user: " + uid + "\n" + bundle->KeyDescription());
  EXPECT_EQ(bundle->HumanDescription(), "PGP key " + uid + " " + kid);
  // Nothing flagged: the first identity of the collection.
  EXPECT_EQ(ThreeIdentities(false)->GetPrimaryUID(), "Alice <alice@example.com>");
}

TEST(KeyIdentitiesTest, NamesAndRecords) {
  auto bundle = ThreeIdentities();
  EXPECT_EQ(bundle->IdentityNames(), (std::vector<std::string>{"Alice <alice@example.com>",
                                                               "Bob (work) <Bob@Example.com>",
                                                               "carol < carol@oxbeam.io>"}));
  const std::vector<oxbeam1::PGPIdentity> records = bundle->GetPGPIdentities();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].Username, "Alice");
  EXPECT_EQ(records[0].Email, "alice@example.com");
  EXPECT_EQ(records[1].Username, "Bob");
  EXPECT_EQ(records[1].Comment, "work");
  EXPECT_EQ(records[1].Email, "Bob@Example.com");
}

TEST(KeyIdentitiesTest, FindEmailIsCaseSensitive) {
  auto bundle = ThreeIdentities();
  struct Case {
    std::string email;
    bool want;
  } cases[] = {
      {"alice@example.com", true},  {"ALICE@EXAMPLE.COM", false}, {"Bob@Example.com", true},
      {"bob@example.com", false},   {"alice", false},             {"", false},
  };
  // The whole address must match: "alice" alone and the empty string find nothing.
  for (const Case& c : cases) EXPECT_EQ(bundle->FindEmail(c.email), c.want) << c.email;
}

TEST(KeyIdentitiesTest, CheckIdentityByEmailAnyCase) {
  auto bundle = ThreeIdentities();
  struct Case {
    Identity id;
    bool matched;
    int64_t ctime, etime;
  } cases[] = {
      {{"", "", "BOB@example.com"}, true, kBobSigned, kBobSigned + kBobLifetime},
      // Name and comment are not compared; no key lifetime gives expiry 0.
      {{"Someone", "else", "alice@example.com"}, true, ot::kKeyTime, 0},
      {{"Alice", "", "nobody@example.com"}, false, -1, -1},
      {{"", "", ""}, false, -1, -1},
  };
  // The unmatched cases expect -1 for both times, which keeps them apart from the 0 that stands
  // for no expiry. An empty e-mail is no wildcard.
  for (const Case& c : cases) {
    const IdentityCheck got = bundle->CheckIdentity(c.id);
    EXPECT_EQ(got.matched, c.matched) << c.id.Email;
    EXPECT_EQ(got.ctime, c.ctime) << c.id.Email;
    EXPECT_EQ(got.etime, c.etime) << c.id.Email;
  }
}

TEST(KeyIdentitiesTest, FindOxbeamUsernameMatchesTheNameAsText) {
  auto bundle = ThreeIdentities();
  struct Case {
    std::string name;
    bool want;
  } cases[] = {
      {"carol", true},
      {"CaRoL", true},
      // Pattern characters in a name are only text.
      {"car.l", false},
      {".*", false},
      {"alice", false},
      {"", false},
  };
  // "alice" fails because her address is at another domain, and the empty name fails because the
  // name must be matched in full.
  for (const Case& c : cases) EXPECT_EQ(bundle->FindOxbeamUsername(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace libob
