/*
 * Checks how key texts become a KeyFamily and what local additions and copies carry. The sorting
 * and merging tests pass ParseFake to ParseKeyFamilyWith, so short strings choose the KID,
 * fingerprint and hash of each key, while the fixture puts fake PGP operations in place. The null
 * record and real key ID tests call ParseKeyFamily itself.
 */
#include "libob/keyfamily/key_family.h"

#include <gtest/gtest.h>

#include "jsonw/wrapper.h"
#include "libob/errors/sig_errors.h"
#include "libob/keyfamily/testing/fakes.h"
#include "libob/naclwrap/key_pairs.h"
#include "libob/util/testing/recording_logger.h"

namespace libob {
namespace {

using testing::FakeKey;
using testing::FakePGPKey;

// "pgp:<kid>:<fingerprint byte>:<hash>", "kid:<kid>" or anything else, which
// does not parse.
base::Result<ParsedKey> ParseFake(std::string_view text) {
  std::string t(text);
  if (t.starts_with("pgp:")) {
    // For "pgp:0101aa:7:h1", a is 10 and b is 12, which gives the KID text "0101aa", the
    // fingerprint byte 7 and the hash "h1".
    size_t a = t.find(':', 4), b = t.find(':', a + 1);
    auto key = FakePGPKey(t.substr(4, a - 4), static_cast<uint8_t>(std::stoi(t.substr(a + 1, b - a - 1))),
                          t.substr(b + 1));
    // The hash doubles as a name, so a merged key shows which versions went into it.
    key->names.insert(t.substr(b + 1));
    return ParsedKey{key, {"a warning"}};
  }
  if (t.starts_with("kid:")) return ParsedKey{std::make_shared<FakeKey>(oxbeam1::KID(t.substr(4))), {}};
  return base::NewError("unreadable key");
}

// Builds an object whose "all_bundles" member is the list of texts. An error converts to true, so
// EXPECT_FALSE means that the call succeeded.
jsonw::Wrapper Bundles(const std::vector<std::string>& texts) {
  jsonw::Wrapper list = jsonw::Wrapper::NewArray(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_FALSE(list.SetIndex(int(i), jsonw::Wrapper::NewString(texts[i])));
  jsonw::Wrapper w = jsonw::Wrapper::NewDictionary();
  EXPECT_FALSE(w.SetKey("all_bundles", list));
  return w;
}

class KeyFamilyTest : public ::testing::Test {
 protected:
  // Declared before g_, because members are built in order and g_ takes this logger.
  std::shared_ptr<libob::testing::RecordingLogger> log_ = std::make_shared<libob::testing::RecordingLogger>();
  GlobalContext g_{log_};
  testing::ScopedFakePGPKeyOps ops_;
};

TEST_F(KeyFamilyTest, NullRecordFails) {
  // One value is an explicit nil, the other comes from asking an empty object for a member it
  // lacks; both must give the same error.
  for (const jsonw::Wrapper& w : {jsonw::Wrapper::NewNil(), jsonw::Wrapper::NewDictionary().AtKey("public_keys")}) {
    base::Result<std::shared_ptr<KeyFamily>> kf = ParseKeyFamily(g_, w);
    ASSERT_FALSE(kf.ok());
    EXPECT_TRUE(base::isType<KeyFamilyError>(kf.error()));
    EXPECT_EQ(kf.error().Message(), "Bad key family: nil record from server");
  }
}

TEST_F(KeyFamilyTest, ParsesEachKindAndSkipsBadKeys) {
  struct Case {
    std::string name;
    std::vector<std::string> bundles;
    // Expected sizes of AllKIDs, SingleKeys and PGPKeySets, then of KeysByHash in the one set,
    // which is checked only when pgp_sets is 1.
    size_t all, single, pgp_sets, hashes;
  };
  // Two versions of one key count as one KID and one set with two hashes. In the last case nothing
  // follows the third colon: the KID and set still count, because AddParsedKey makes the set
  // before addKey asks for the hash.
  const std::vector<Case> cases = {
      {"empty", {}, 0, 0, 0, 0},
      {"two versions of one PGP key", {"pgp:0101aa:7:h1", "pgp:0101aa:7:h2"}, 1, 0, 1, 2},
      {"key IDs", {"kid:0120aa", "kid:0121bb"}, 2, 2, 0, 0},
      {"a bad key among good ones", {"kid:0120aa", "garbage", "pgp:0101aa:7:h1"}, 2, 1, 1, 1},
      {"a PGP version without a hash", {"pgp:0101aa:7:"}, 1, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<std::shared_ptr<KeyFamily>> kf = ParseKeyFamilyWith(g_, Bundles(c.bundles), ParseFake);
    ASSERT_TRUE(kf.ok()) << kf.error().Message();
    // The unreadable text is expected here too, since texts are stored before they are parsed.
    EXPECT_EQ((*kf)->BundlesForTesting, c.bundles);
    EXPECT_EQ((*kf)->AllKIDs.size(), c.all);
    EXPECT_EQ((*kf)->SingleKeys.size(), c.single);
    ASSERT_EQ((*kf)->PGPKeySets.size(), c.pgp_sets);
    EXPECT_EQ((*kf)->pgp2kid.size(), c.pgp_sets);
    EXPECT_EQ((*kf)->kid2pgp.size(), c.pgp_sets);
    if (c.pgp_sets == 1) {
      EXPECT_EQ((*kf)->PGPKeySets.begin()->second->KeysByHash.size(), c.hashes);
    }
  }
  // One logger serves the whole loop. This message comes from the case with "garbage" at index 1,
  // and the warning from the fake PGP keys.
  EXPECT_TRUE(log_->Has("Failed to parse public key at position 1"));
  EXPECT_TRUE(log_->Has("a warning"));
}

TEST_F(KeyFamilyTest, MergedKeyCarriesEveryVersion) {
  base::Result<std::shared_ptr<KeyFamily>> kf =
      ParseKeyFamilyWith(g_, Bundles({"pgp:0101aa:7:h1", "pgp:0101aa:7:h2"}), ParseFake);
  ASSERT_TRUE(kf.ok());
  const PGPKeySet& set = *(*kf)->PGPKeySets.at(oxbeam1::KID("0101aa"));
  // The cast to a reference throws if the merged key is not a FakeKey, so a wrong type fails the
  // test.
  const auto& merged = dynamic_cast<const FakeKey&>(*set.PermissivelyMergedKey);
  EXPECT_EQ(merged.names, (std::set<std::string>{"h1", "h2"}));
  // The versions stay as received.
  EXPECT_EQ(dynamic_cast<const FakeKey&>(*set.KeysByHash.at("h1")).names, std::set<std::string>{"h1"});
}

TEST_F(KeyFamilyTest, RealKeyIDTextsGiveSingleKeys) {
  base::Result<NaclDHKeyPair> pair = GenerateNaclDHKeyPair();
  ASSERT_TRUE(pair.ok());
  // The text of a freshly generated key's KID is itself the bundle, so the real parser must return
  // a key with that same KID; the second text must be skipped.
  const std::string kid = pair->GetKID().String();
  base::Result<std::shared_ptr<KeyFamily>> kf = ParseKeyFamily(g_, Bundles({kid, "not a key"}));
  ASSERT_TRUE(kf.ok());
  ASSERT_EQ((*kf)->SingleKeys.size(), 1u);
  EXPECT_EQ((*kf)->SingleKeys.begin()->first.String(), kid);
  EXPECT_TRUE((*kf)->PGPKeySets.empty());
}

TEST_F(KeyFamilyTest, LocalDelegateAndShallowCopy) {
  auto kf = std::make_shared<KeyFamily>(&g_);
  auto pgp = FakePGPKey("0101aa", 9, "h");
  EXPECT_FALSE(kf->LocalDelegate(pgp));
  EXPECT_EQ(kf->pgp2kid.size(), 1u);
  EXPECT_TRUE(kf->kid2pgp.empty());
  EXPECT_TRUE(kf->AllKIDs.empty());
  EXPECT_EQ(kf->SingleKeys.at(oxbeam1::KID("0101aa")), pgp);

  // Filled before copying, so the empty list in the copy shows that ShallowCopy leaves it out.
  kf->BundlesForTesting = {"x"};
  std::shared_ptr<KeyFamily> copy = kf->ShallowCopy();
  // Clearing the copy's map must not remove the entry from the original.
  copy->SingleKeys.clear();
  EXPECT_EQ(kf->SingleKeys.size(), 1u);
  EXPECT_TRUE(copy->BundlesForTesting.empty());
  EXPECT_EQ(copy->pgp2kid.size(), 1u);
}

}  // namespace
}  // namespace libob
