/*
 * Feeds hand-written colon listings to ParseGpgIndexStream and checks the index, warnings and
 * error that come back. The fixture's Parse wraps the text in a source that hands out small
 * pieces, so a line can reach the parser split across reads, and Warned turns the collected
 * warnings into log text to compare. Two kinds of trouble are told apart: a bad line inside a key
 * costs that line and gives a warning, while a bad key line ends the listing with an error.
 * Further tests cover lookups, validity, sort order and table rows.
 */
#include "libob/gpg/gpg_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/gpg_errors.h"

namespace libob {
namespace {

// Hands out the text in pieces of at most `piece` bytes.
class TextSource : public ByteSource {
 public:
  explicit TextSource(std::string text, size_t piece = 7) : text_(std::move(text)), piece_(piece) {}
  // EndOfStream comes on the call after the last byte: with a roomy buffer a 10-byte text yields 7
  // bytes, then 3, then the end. The smallest of the three limits keeps the copy inside both the
  // buffer and the text.
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    if (pos_ == text_.size()) return base::EndOfStream();
    const size_t n = std::min({out.size(), piece_, text_.size() - pos_});
    std::memcpy(out.data(), text_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t piece_;
  size_t pos_ = 0;
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The last 16 digits of a fingerprint are its 64-bit key ID: 89ABCDEF01234567 here,
// 76543210FEDCBA98 for the subkey, 1111111122222222 for Bob. The key lines of the subkey and of
// Bob give other IDs, so the tests can tell the two sources apart. kListing is built from these
// strings, so they must be defined above it.
const std::string kAliceFpr = "0123456789ABCDEF0123456789ABCDEF01234567";
const std::string kAliceSubFpr = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";
const std::string kBobFpr = "1111111111111111111111111111111122222222";

// In the shape of the listing of secret keys: a trust line, then two keys.
const std::string kListing =
    "tru::1:1500000000:0:3:1:5\n"
    "sec:u:2048:1:89ABCDEF01234567:1500000000:::u:::scESC:::+:::23::0:\n"
    "fpr:::::::::" + kAliceFpr + ":\n"
    "grp:::::::::00112233445566778899AABBCCDDEEFF00112233:\n"
    "uid:u::::1500000000::AAAA::Alice Example (work) <Alice@Example.com>::::::::::0:\n"
    "uid:r::::1500000000::BBBB::Alice Old <alice@old.example>::::::::::0:\n"
    "sig:::1:89ABCDEF01234567:1500000000::::Alice:13x:::::8:\n"
    "ssb:u:2048:1:FEDCBA98FEDCBA98:1500000000::::::e:::+:::23:\n"
    "fpr:::::::::" + kAliceSubFpr + ":\n"
    "sec:u:256:22:3333333322222222:2018-03-04:2030-01-01::u:Bob <bob@example.com>::scESC:::+:::ed25519::0:\n"
    "fpr:::::::::" + kBobFpr + ":\n"
    "uid:u::::1500000000::CCCC::Robert <bob@example.com>::::::::::0:\n"
    "uid:u::::1500000000::DDDD::Bobby <BOB@example.com>::::::::::0:\n";

class GpgIndexTest : public ::testing::Test {
 protected:
  GpgIndexResult Parse(const std::string& text) {
    TextSource src(text);
    return ParseGpgIndexStream(&t_.g(), src);
  }
  // The log line of each warning.
  std::vector<std::string> Warned(const GpgIndexResult& r) {
    std::vector<std::string> out;
    for (const auto& w : r.warnings.List()) {
      // The log text grows with each warning, so what lies past the old length is what this
      // warning wrote. A second call to Warned logs them again and cuts out the new copies.
      const size_t before = t_.AllLogText().size();
      w->Warn(t_.g());
      out.push_back(t_.AllLogText().substr(before));
    }
    return out;
  }

  testing::APITestContext t_;  // its clock stands at 2009-11-10
};

TEST_F(GpgIndexTest, AListing) {
  GpgIndexResult r = Parse(kListing);
  ASSERT_FALSE(r.err) << r.err.Message();
  ASSERT_EQ(r.index->Len(), 2u);
  // Three identities (the key line's own and two more) come before one.
  const GpgPrimaryKey& bob = *r.index->Keys[0];
  const GpgPrimaryKey& alice = *r.index->Keys[1];
  // Bob's address stands on the key line and on two uid lines; GetEmails keeps repeats, case and
  // listing order.
  EXPECT_EQ(bob.GetEmails(), (std::vector<std::string>{"bob@example.com", "bob@example.com", "BOB@example.com"}));
  // The revoked user ID is left out.
  ASSERT_EQ(alice.identities.size(), 1u);
  EXPECT_EQ(alice.GetPGPIdentities()[0], (oxbeam1::PGPIdentity{"Alice Example", "work", "Alice@Example.com"}));
  // The fingerprint after the subkey line is the subkey's.
  EXPECT_EQ(alice.GetFingerprint()->String(), Lower(kAliceFpr));
  ASSERT_EQ(alice.subkeys.size(), 1u);
  EXPECT_EQ(alice.subkeys[0]->fingerprint->String(), Lower(kAliceSubFpr));
  // Both IDs come from the fingerprints: the subkey's own line says FEDCBA98FEDCBA98, yet the
  // second entry is 76543210FEDCBA98.
  EXPECT_EQ(alice.GetAllID64s(), (std::vector<std::string>{"89ABCDEF01234567", "76543210FEDCBA98"}));
  EXPECT_EQ(alice.Type, "sec");
  EXPECT_EQ(alice.Bits, 2048);
  EXPECT_EQ(alice.AlgoString(), "R");
  EXPECT_EQ(bob.AlgoString(), "?");
  // The trust line is skipped silently; the signature line is warned about.
  EXPECT_EQ(Warned(r).size(), 1u);
  ASSERT_FALSE(r.warnings.List().empty());
  EXPECT_NE(Warned(r)[0].find("GPG index error at line 7: Unknown subfield: sig"), std::string::npos) << Warned(r)[0];

  // Lookups ignore case.
  EXPECT_EQ(r.index->Emails.Get("ALICE@EXAMPLE.COM").size(), 1u);
  EXPECT_EQ(r.index->Emails.Get("bob@example.com").size(), 1u);  // distinct e-mails only
  EXPECT_EQ(r.index->ID64s.Get("89abcdef01234567").size(), 1u);
  EXPECT_EQ(r.index->ID64s.Get("76543210fedcba98").size(), 1u);  // the subkey's finds the key
  EXPECT_EQ(r.index->ID64s.Get("3333333322222222").size(), 0u);  // only fingerprints count
  EXPECT_EQ(r.index->Fingerprints.Get(kAliceFpr).size(), 1u);
  // The listing has three fpr lines, but the subkey's is not counted here.
  EXPECT_EQ(r.index->AllFingerprints().size(), 2u);
}

TEST_F(GpgIndexTest, UniqueLookups) {
  const std::string two = kListing +
                          "pub:u:1024:17:4444444444444444:1500000000:::u:Carol <alice@example.com>::scESC::::::23:\n";
  GpgIndexResult r = Parse(two);
  ASSERT_FALSE(r.err);
  base::Result<GpgPrimaryKeyPtr> none = r.index->Emails.Get0Or1("nobody@example.com");
  ASSERT_TRUE(none.ok());
  // A missing entry is a success that holds a null pointer, so a caller must check the pointer as
  // well as ok().
  EXPECT_EQ(*none, nullptr);
  base::Result<GpgPrimaryKeyPtr> one = r.index->Emails.Get0Or1("bob@EXAMPLE.com");
  ASSERT_TRUE(one.ok());
  EXPECT_NE(*one, nullptr);
  base::Result<GpgPrimaryKeyPtr> many = r.index->Emails.Get0Or1("ALICE@example.com");
  ASSERT_FALSE(many.ok());
  EXPECT_TRUE(base::isType<GpgError>(many.error()));
  // The message quotes the text as it was asked for, not the lower-cased form the bucket is stored
  // under.
  EXPECT_EQ(many.error().Message(), "GPG error: Wanted a unique lookup but got 2 objects for key ALICE@example.com");
}

TEST_F(GpgIndexTest, LinesInsideAKey) {
  struct Case {
    const char* name;
    std::string line;
    std::string warning;  // empty: none
  };
  // The four hex digits 0011 make two bytes, hence "wrong length: 2". The rvk and uat lines are
  // passed over without a warning.
  const Case cases[] = {
      {"short line", "x\n", "GPG index error at line 2: too few fields"},
      {"unknown type", "zzz:1\n", "GPG index error at line 2: Unknown subfield: zzz"},
      {"short uid line", "uid:u::::\n", "GPG index error at line 2: too few fields"},
      {"short fpr line", "fpr:::\n", "GPG index error at line 2: too few fields"},
      {"empty fingerprint", "fpr:::::::::::\n", "GPG index error at line 2: no fingerprint given"},
      {"bad fingerprint", "fpr:::::::::0011:\n", "GPG index error at line 2: Bad fingerprint; wrong length: 2"},
      {"bad identity", "uid:u::::::::Alice (x <a@x>:\n", "GPG index error at line 2: Bad PGP-style identity"},
      {"short subkey line", "sub:u:2048:1\n", "GPG index error at line 2: Not enough fields (need 12)"},
      {"bad subkey number", "sub:u:big:1:AAAA:1:::::::\n", "invalid number"},
      {"revocation key", "rvk:::1::::::00112233:80:\n", ""},
      {"attribute", "uat:u::::1500000000::X::1 2::::::::::0:\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A good key line and a good uid line enclose the line under test, so one key with one
    // identity shows that this line added no identity and that reading went on.
    GpgIndexResult r = Parse("pub:u:2048:1:89ABCDEF01234567:1500000000:::u:::scESC:\n" + c.line +
                             "uid:u::::::::Alice <a@x>:\n");
    ASSERT_FALSE(r.err) << r.err.Message();
    // The line is skipped; the lines after it are still read.
    ASSERT_EQ(r.index->Len(), 1u);
    EXPECT_EQ(r.index->Keys[0]->identities.size(), 1u);
    const std::vector<std::string> warned = Warned(r);
    if (c.warning.empty()) {
      EXPECT_TRUE(warned.empty());
    } else {
      ASSERT_EQ(warned.size(), 1u);
      EXPECT_NE(warned[0].find(c.warning), std::string::npos) << warned[0];
    }
  }
}

TEST_F(GpgIndexTest, KeyLines) {
  struct Case {
    const char* name;
    std::string line;
    std::string error;  // empty: parsed
    int64_t created = 0;
    int64_t expires = 0;
  };
  // A year-month-day date counts as midnight UTC: 2018-03-04 is day 17594 since 1970, and 17594 *
  // 86400 = 1520121600. Month and day need two digits, and a day the month lacks is refused. An
  // empty expiry field reads as 0, which means never.
  const Case cases[] = {
      {"seconds", "pub:u:2048:1:AA:1520121600:1893456000::u:::scESC:", "", 1520121600, 1893456000},
      {"dates at midnight UTC", "pub:u:2048:1:AA:2018-03-04:2030-01-01::u:::scESC:", "", 1520121600, 1893456000},
      {"no expiry", "pub:u:2048:1:AA:0:::u:::scESC:", "", 0, 0},
      {"eleven fields", "pub:u:2048:1:AA:0:::u::", "GPG index error at line 2: Not enough fields (need 12)"},
      {"bad bits", "pub:u:2k:1:AA:0:::u:::scESC:", R"(invalid number "2k")"},
      {"bad algorithm", "pub:u:2048::AA:0:::u:::scESC:", R"(invalid number "")"},
      {"bad date", "pub:u:2048:1:AA:2018-3-4:::u:::scESC:", "invalid date \"2018-3-4\""},
      {"no such day", "pub:u:2048:1:AA:2018-02-30:::u:::scESC:", "invalid date \"2018-02-30\""},
      {"date out of range", "pub:u:2048:1:AA:9223372036854775807:::u:::scESC:", "out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A bad key line stops the listing; the key before it stays.
    GpgIndexResult r = Parse("pub:u:2048:1:89ABCDEF01234567:1500000000:::u:::scESC:\n" + c.line + "\n");
    if (!c.error.empty()) {
      ASSERT_TRUE(r.err);
      EXPECT_NE(r.err.Message().find(c.error), std::string::npos) << r.err.Message();
      EXPECT_EQ(r.index->Len(), 1u);
      continue;
    }
    ASSERT_FALSE(r.err) << r.err.Message();
    GpgPrimaryKey key(&t_.g());
    ASSERT_FALSE(key.Parse(ParseLine(c.line, 1)));
    EXPECT_EQ(key.Created, c.created);
    EXPECT_EQ(key.Expires, c.expires);
  }
}

TEST_F(GpgIndexTest, RevokedAndExpiredKeysAreNotIndexed) {
  GpgIndexResult r = Parse(
      "pub:r:2048:1:AA:1500000000:::u:Revoked <r@x>::scESC:\n"
      "pub:e:2048:1:BB:1200000000:1250000000::u:Expired <e@x>::scESC:\n"
      "fpr:::::::::" + kBobFpr + ":\n"
      "pub:u:2048:1:CC:1200000000:1300000000::u:Fine <f@x>::scESC:\n");
  // The fixture's clock lies between the two expiry times: 1250000000 is in August 2009,
  // 1300000000 in March 2011. Revocation shows as "r" in the second field. The log names the
  // expired key by the fingerprint on the line after it, so validity has to be judged once the
  // key's later lines are read, not at its pub line.
  ASSERT_FALSE(r.err);
  ASSERT_EQ(r.index->Len(), 1u);
  EXPECT_EQ(r.index->Keys[0]->GetEmails(), std::vector<std::string>{"f@x"});
  EXPECT_NE(t_.AllLogText().find("Skipping expired primary key 1111 1111 1111 1111 1111 1111 1111 1111 2222 2222"),
            std::string::npos)
      << t_.AllLogText();
}

TEST_F(GpgIndexTest, SortOrder) {
  GpgIndexResult r = Parse(
      "pub:u:2048:1:AA:1:1300000000::u:Sooner <s@x>::scESC:\n"
      "pub:u:2048:1:BB:1:0::u:Never <n@x>::scESC:\n"
      "pub:u:2048:1:CC:1:1400000000::u:Later <l@x>::scESC:\n"
      "pub:u:2048:1:DD:1:1300000000::u:Two <t@x>::scESC:\n"
      "uid:u::::::::Two Again <t2@x>:\n");
  ASSERT_FALSE(r.err);
  std::vector<std::string> order;
  for (const auto& k : r.index->Keys) order.push_back(k->GetEmails()[0]);
  // The key with two identities wins although it expires as early as the last one. Among the
  // others an expiry of 0 means never and so outranks 1400000000, which outranks 1300000000. The
  // listing order was s, n, l, t.
  EXPECT_EQ(order, (std::vector<std::string>{"t@x", "n@x", "l@x", "s@x"}));
}

TEST_F(GpgIndexTest, ALastLineWithoutALineEndIsNotUsed) {
  // This text loses just its unfinished uid line, and the key above it is still indexed. The text
  // parsed at the end of the test is a lone unfinished key line, so its index stays empty.
  GpgIndexResult r = Parse(
      "pub:u:2048:1:AA:1:::u:Kept <k@x>::scESC:\n"
      "uid:u::::::::Dropped <d@x>:");
  ASSERT_FALSE(r.err);
  ASSERT_EQ(r.index->Len(), 1u);
  EXPECT_EQ(r.index->Keys[0]->GetEmails(), std::vector<std::string>{"k@x"});
  EXPECT_EQ(Parse("pub:u:2048:1:AA:1:::u:Kept <k@x>::scESC:").index->Len(), 0u);
}

TEST_F(GpgIndexTest, Rows) {
  GpgIndexResult r = Parse(
      "pub:u:2048:1:AA:1500000000:::u:::scESC:\n"
      "fpr:::::::::" + kAliceFpr + ":\n"
      "uid:u::::::::Alice <a@x>:\n"
      "uid:u::::::::Alice Too <a2@x>:\n"
      "pub:u:3072:17:BB:1500000000:1800000000::u:Dee <d@x>::scESC:\n");
  ASSERT_FALSE(r.err);
  std::function<std::vector<std::string>()> next = r.index->GetRowFunc();
  // The ID column comes from the fingerprint, not from the AA on the key line; Dee has no fpr
  // line, so that column is empty in the second row.
  EXPECT_EQ(next(), (std::vector<std::string>{"(1)", "2048R", "89ABCDEF01234567", "never", "a@x", "a2@x"}));
  GpgPrimaryKey& dee = *r.index->Keys[1];
  // Compared with the method's own output because the date depends on the local time zone; the
  // next check pins its length, ten characters as in 2027-01-15.
  EXPECT_EQ(next(), (std::vector<std::string>{"(2)", "3072D", "", dee.ExpirationString(), "d@x"}));
  EXPECT_EQ(dee.ExpirationString().size(), 10u);
  EXPECT_TRUE(next().empty());
  EXPECT_TRUE(next().empty());
}

TEST(UniquifyTest, LowerCasesAndDropsRepeats) {
  std::vector<std::string> got = Uniquify({"A@x", "a@X", "b@x", ""});
  // Uniquify promises no order, so the result is sorted before comparing. The empty text is kept
  // as an entry of its own.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"", "a@x", "b@x"}));
}

}  // namespace
}  // namespace libob
