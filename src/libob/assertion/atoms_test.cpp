/*
 * Tests atoms from text to use: splitting into key and value, checking and normalising, then the
 * predicates, lookups, conversions and proof matching of the result. Most tests walk a table of
 * inputs and print the input on a mismatch, so a failing row can be told from the others. The
 * fixture parses against a fake context, which supplies the rules for social names. ProofSet has a
 * small test of its own at the end.
 */
#include "libob/assertion/atoms.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "libob/assertion/testing/fake_assertion_context.h"
#include "protocol/oxbeam1/team_name.h"

namespace libob {
namespace {

// The two ids differ only in the last byte, 19 for a user and 24 for a team. Swapping them
// therefore gives text of the right length that fails on its ending alone.
const std::string kUID = "0123456789abcdef0123456789abcd19";
const std::string kTeamID = "0123456789abcdef0123456789abcd24";

std::string Upper(std::string s) {
  // toupper is undefined for negative values other than EOF, and a plain char may be negative,
  // hence the cast to unsigned char first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class AtomsTest : public ::testing::Test {
 protected:
  // Not strict by default, so that a bare "alice" parses as an oxbeam name; strict parsing demands
  // a key.
  base::Result<AssertionURLPtr> Parse(std::string_view text, bool strict = false) {
    return ParseAssertionURL(&ctx_, text, strict);
  }
  AssertionURLPtr MustParse(std::string_view text) {
    auto url = Parse(text);
    // EXPECT is used because ASSERT needs a function that returns void. A failure is recorded and
    // the test runs on, so a caller that dereferences the result at once must pass text that
    // yields an atom.
    EXPECT_TRUE(url.ok()) << text << ": " << url.error().Message();
    return url.has_value() ? *url : nullptr;
  }

  testing::FakeAssertionContext ctx_;
};

TEST_F(AtomsTest, SplitsKeyAndValue) {
  struct Case {
    std::string in, key, value, err;
  } cases[] = {
      {"alice", "", "alice", ""},
      {"Alice@Twitter", "twitter", "Alice", ""},
      {"web://example.com", "web", "example.com", ""},
      {"web:example.com", "web", "example.com", ""},
      {"DNS:/x", "dns", "/x", ""},
      {"web://", "web", "", ""},
      {"web:/", "web", "/", ""},
      {"a@b:c", "a@b", "c", ""},
      {"@x", "x", "", ""},
      {"#a", "", "", "Invalid key-value identity: #a"},
      {"", "", "", "Invalid key-value identity: "},
  };
  for (const Case& c : cases) {
    auto kv = parseToKVPair(c.in);
    // An empty err marks a row that must succeed.
    if (!c.err.empty()) {
      EXPECT_EQ(kv.error().Message(), c.err) << c.in;
      continue;
    }
    ASSERT_TRUE(kv.ok()) << c.in;
    EXPECT_EQ(kv->key, c.key) << c.in;
    EXPECT_EQ(kv->value, c.value) << c.in;
  }
}

// Rows cover each kind with good and bad values. "Bob@hackernews" keeps its capital while
// "Alice@Twitter" loses it, since the case of a social name is up to the context. "x@y:z" splits
// at the colon, which makes "x@y" an unknown service.
TEST_F(AtomsTest, ChecksAndNormalises) {
  struct Case {
    std::string in;
    bool strict;
    std::string want;  // the text form, or the error
  } cases[] = {
      {"Alice", false, "alice"},
      {"Alice", true, "Bad assertion, no 'type' given: Alice"},
      {"oxbeam:Bob_1", true, "bob_1"},
      {"a#b", false, "bad oxbeam username 'a#b': between 2 and 16 characters long"},
      {"a", false, "bad oxbeam username 'a': between 2 and 16 characters long"},
      {"Alice@Twitter", false, "alice@twitter"},
      {"Bob@hackernews", false, "Bob@hackernews"},
      {"bad-name@twitter", false, "Bad username: 'bad-name'"},
      {"x@y:z", false, "Unknown social network: x@y"},
      {"alice@unknownsite", false, "Unknown social network: unknownsite"},
      {"dns://Example.COM", false, "example.com@dns"},
      {"Example.com@dns", false, "example.com@dns"},
      {"https://Example.com", false, "example.com@https"},
      {"example.com@http", false, "example.com@http"},
      {"web:", false, "Bad assertion, no value given (key=web)"},
      {"http:localhost", false, "Invalid hostname: localhost"},
      {"web:a.b", false, "Invalid hostname: a.b"},
      {"web:-a.com", false, "Invalid hostname: -a.com"},
      {"pgp:ABCD", false, "abcd@pgp"},
      {"pgp:ABC", false, "bad hex string: 'abc'"},
      {"pgp:abcg", false, "bad hex string: 'abcg'"},
      {"uid:" + kUID, false, kUID + "@uid"},
      {"uid:0123", false, "Bad UID '0123'; must be 16 bytes long"},
      {"uid:0123456789abcdef0123456789abcd24", false,
       "Bad UID '0123456789abcdef0123456789abcd24': must end in 0x0 or 0x19"},
      {"tid:" + kTeamID, false, kTeamID + "@tid"},
      {"tid:" + kUID, false, "Bad TeamID '" + kUID + "': must end in 0x24 or 0x25"},
      {"team:Acme.Sub", false, "acme.sub@team"},
      {"team:a", false, "team names must be between 2 and 16 characters long"},
      {"team:xx.yy@zz", false, "Bad name component: yy@zz (at pos 1)"},  // would print as xx.yy@zz@team
      {"uid:" + Upper(kUID), false, kUID + "@uid"},  // typed in upper case, held in the printed form
      {"tid:" + Upper(kTeamID), false, kTeamID + "@tid"},
  };
  for (const Case& c : cases) {
    auto url = Parse(c.in, c.strict);
    // The outcome picks what want is compared with. A row meant to fail that parses after all is
    // still caught, because its text form differs from the error message.
    if (url.ok()) {
      EXPECT_EQ((*url)->String(), c.want) << c.in;
    } else {
      EXPECT_EQ(url.error().Message(), c.want) << c.in;
    }
  }
}

// Each row sets the flags of one kind; social atoms are the ones that are both remote and social.
// The keys column shows that "web" accepts three proof keys and "http" two, while "https" accepts
// just itself.
TEST_F(AtomsTest, KindsAndPredicates) {
  struct Case {
    std::string in;
    bool oxbeam, uid, tid, team, remote, social, fingerprint;
    std::vector<std::string> keys;
  } cases[] = {
      {"alice", true, false, false, false, false, false, false, {"oxbeam"}},
      {"uid:" + kUID, false, true, false, false, false, false, false, {"uid"}},
      {"tid:" + kTeamID, false, false, true, false, false, false, false, {"tid"}},
      {"team:acme", false, false, false, true, false, false, false, {"team"}},
      {"web:a.com", false, false, false, false, true, false, false, {"dns", "http", "https"}},
      {"http:a.com", false, false, false, false, true, false, false, {"http", "https"}},
      {"https:a.com", false, false, false, false, true, false, false, {"https"}},
      {"dns:a.com", false, false, false, false, true, false, false, {"dns"}},
      {"pgp:abcd", false, false, false, false, false, false, true, {"pgp"}},
      {"bob@twitter", false, false, false, false, true, true, false, {"twitter"}},
  };
  for (const Case& c : cases) {
    AssertionURLPtr u = MustParse(c.in);
    // Stops the test here, since the checks below dereference the pointer.
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->IsOxbeam(), c.oxbeam) << c.in;
    EXPECT_EQ(u->IsUID(), c.uid) << c.in;
    EXPECT_EQ(u->IsTeamID(), c.tid) << c.in;
    EXPECT_EQ(u->IsTeamName(), c.team) << c.in;
    EXPECT_EQ(u->IsRemote(), c.remote) << c.in;
    EXPECT_EQ(u->IsSocial(), c.social) << c.in;
    EXPECT_EQ(u->IsFingerprint(), c.fingerprint) << c.in;
    EXPECT_EQ(u->Keys(), c.keys) << c.in;
    EXPECT_FALSE(u->HasOr());
    EXPECT_FALSE(u->NeedsParens());
  }
  // The cache key puts the key first, the reverse of the "value@key" text form, and is built from
  // the normalised value.
  EXPECT_EQ(MustParse("Bob@Twitter")->CacheKey(), "twitter:bob");
  EXPECT_EQ(MustParse("alice")->CacheKey(), "oxbeam:alice");
  EXPECT_EQ(MustParse("bob@twitter")->ToKeyValuePair(), (std::pair<std::string, std::string>{"twitter", "bob"}));
}

// A lookup may use another key than the atom does: "alice" is found under "username" and a
// fingerprint under a key chosen by its length. "pgp:ab" and the 42-digit value are both valid
// hex, so they parse and are refused only by ToLookup.
TEST_F(AtomsTest, Lookups) {
  std::string fp40(40, 'a');
  struct Case {
    std::string in, key, value, err;
  } cases[] = {
      {"alice", "username", "alice", ""},
      {"uid:" + kUID, "uid", kUID, ""},
      {"tid:" + kTeamID, "tid", kTeamID, ""},
      {"team:acme", "team", "acme", ""},
      {"web:a.com", "web", "a.com", ""},
      {"http:a.com", "http", "a.com", ""},
      {"https:a.com", "https", "a.com", ""},
      {"dns:a.com", "dns", "a.com", ""},
      {"bob@twitter", "twitter", "bob", ""},
      {"pgp:abcd", "key_suffix", "abcd", ""},
      {"pgp:" + fp40, "key_fingerprint", fp40, ""},
      {"pgp:ab", "", "", "fingerprint queries must be at least 2 bytes long"},
      {"pgp:" + fp40 + "aa", "", "", "bad fingerprint; too long: " + fp40 + "aa"},
  };
  for (const Case& c : cases) {
    auto lookup = MustParse(c.in)->ToLookup();
    if (!c.err.empty()) {
      EXPECT_EQ(lookup.error().Message(), c.err) << c.in;
      continue;
    }
    ASSERT_TRUE(lookup.ok()) << c.in;
    EXPECT_EQ(lookup->key, c.key) << c.in;
    EXPECT_EQ(lookup->value, c.value) << c.in;
  }
}

// Parsed atoms give back their stored id or name, and asking an atom for another kind's id gives
// an empty one.
TEST_F(AtomsTest, Conversions) {
  EXPECT_EQ(MustParse("uid:" + kUID)->ToUID().String(), kUID);
  EXPECT_EQ(MustParse("tid:" + kTeamID)->ToTeamID().String(), kTeamID);
  EXPECT_EQ(oxbeam1::String(MustParse("team:Acme.Sub")->ToTeamName()), "acme.sub");
  EXPECT_TRUE(MustParse("alice")->ToUID().IsNil());
  EXPECT_TRUE(MustParse("alice")->ToTeamName().Parts.empty());
  // Unchecked atoms parse their value on demand.
  EXPECT_EQ(AssertionUID("uid", kUID).ToUID().String(), kUID);
  // Text that does not parse gives a nil id and no error.
  EXPECT_TRUE(AssertionUID("uid", "bad").ToUID().IsNil());
  EXPECT_EQ(AssertionTeamID("tid", kTeamID).ToTeamID().String(), kTeamID);
  // One bad part spoils the whole name: "x" is too short, so "yy" is not kept either and the name
  // prints as empty.
  EXPECT_EQ(oxbeam1::String(AssertionTeamName("team", "x.yy").ToTeamName()), "");
  EXPECT_EQ(oxbeam1::String(AssertionTeamName("team", "xx.yy").ToTeamName()), "xx.yy");
}

TEST_F(AtomsTest, PartlyNormalisedAtomComesWithItsError) {
  auto url = Parse("uid:BAD");
  EXPECT_FALSE(url.ok());
  // The result holds an error and a value at once, so ok() and has_value() must be asked
  // separately.
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ((*url)->GetValue(), "bad");
  auto social = ParseAssertionURL(nullptr, "bob@twitter", false);
  EXPECT_EQ(social.error().Message(), "Unknown social network: twitter");
}

// The one host proof is for https, which satisfies "web", "http" and "https" but not "dns". Proof
// values are in mixed case to show that they are lower-cased before the comparison.
TEST_F(AtomsTest, MatchesProofs) {
  ProofSet proofs({{"https", "Example.com"}, {"pgp", "0000DEADBEEF"}, {"twitter", "Bob"}});
  struct Case {
    std::string in;
    bool want;
  } cases[] = {
      {"web:example.com", true},   {"http:example.com", true}, {"https:example.com", true},
      {"dns:example.com", false},  {"pgp:deadbeef", true},     {"pgp:00deadbeef", true},
      {"pgp:beefdead", false},     {"bob@twitter", true},      {"bob@hackernews", false},
      {"web:other.com", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MustParse(c.in)->MatchSet(proofs), c.want) << c.in;
  // MatchProof is called directly with a proof of 4 digits against an atom of 8. The shorter proof
  // must give false, though it is a suffix of the atom.
  EXPECT_FALSE(MustParse("pgp:deadbeef")->MatchProof({"pgp", "BEEF"}));
}

// Of two labels of 100,000 letters only the one that ends in a hyphen is refused, so length alone
// does not decide. The check must also get through input of this size.
TEST_F(AtomsTest, LongHostLabelIsJustInvalid) {
  std::string label(100000, 'a');
  EXPECT_TRUE(Parse("web:" + label + ".com").ok());
  EXPECT_FALSE(Parse("web:" + label + "-.com").ok());
}

// Results follow the order of the keys asked for, then the order of adding: "c" gives 4, "x" gives
// nothing, and "a" gives 1 and then 3.
TEST(ProofSetTest, GetsByKeysInOrder) {
  ProofSet set({{"a", "1"}, {"b", "2"}, {"a", "3"}});
  set.Add({"c", "4"});
  std::vector<std::string> got;
  for (const Proof& p : set.Get({"c", "x", "a"})) got.push_back(p.Value);
  EXPECT_EQ(got, (std::vector<std::string>{"4", "1", "3"}));
}

}  // namespace
}  // namespace libob
