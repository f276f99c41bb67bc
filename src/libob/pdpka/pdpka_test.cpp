/*
 * Checks the login statements by opening the signatures and comparing the JSON inside. The clock
 * is fixed, so all but the nonce is known in advance. The cases run from the seed size and the
 * identifier kinds up to a whole login package and its request arguments. Error texts are compared
 * word for word, so a new wording in the code must be matched here.
 */
#include "libob/pdpka/pdpka.h"

#include <gtest/gtest.h>

#include "codec/base64.h"
#include "libob/naclwrap/sig_strings.h"

namespace libob {
namespace {

const PDPKAContext kAt{"api.example.net", base::Time::FromUnix(1500000000)};

// Byte i holds the value i, so the two 32-byte parts of the stream differ and give different keys.
// A constant fill would make them equal and hide a mix-up.
base::SecretBuffer Stream() {
  base::SecretBuffer b(kPassphraseStreamLen);
  for (size_t i = 0; i < b.size(); ++i) b.mutable_span()[i] = static_cast<uint8_t>(i);
  return b;
}

// The statement that a signature carries, as JSON text.
std::string Statement(const PDPKA& p) {
  auto verified = NaclVerifyAndExtract(p.String());
  EXPECT_TRUE(verified.ok()) << verified.error().Message();
  // A signature that does not verify is recorded as a failure and yields empty text, so the
  // missing payload is not read.
  return verified.ok() ? std::string(verified->payload.view()) : "";
}

TEST(PDPKATest, SeedMustBe32Bytes) {
  const base::Bytes session = base::AsBytes("session");
  // One byte to either side of the limit.
  for (size_t n : {31u, 33u}) {
    base::Bytes seed(n, 1);
    EXPECT_EQ(computePDPKA(kAt, {loginIdentifier::Kind::kUsername, "alice"}, seed.span(), session.span())
                  .error()
                  .Message(),
              base::Format("wrong size secret in computePDPKA (%d != 32)", n));
  }
}

TEST(PDPKATest, StatementNamesTheIdentifierByItsKind) {
  const base::Bytes seed(32, 7);
  const base::Bytes session = base::AsBytes("login-session");
  const std::string kid = seedToPDPKAKID(seed.span())->String();
  struct Case {
    loginIdentifier id;
    std::string key;
  };
  // The JSON is compared byte for byte, so field order counts: email comes before host, while uid
  // and username follow kid. Unused identifiers must be absent, not empty.
  const Case cases[] = {
      {{loginIdentifier::Kind::kUsername, "alice"},
       R"({"host":"api.example.net","kid":")" + kid + R"(","username":"alice"})"},
      {{loginIdentifier::Kind::kUID, "0123456789abcdef0123456789abcd19"},
       R"({"host":"api.example.net","kid":")" + kid + R"(","uid":"0123456789abcdef0123456789abcd19"})"},
      {{loginIdentifier::Kind::kEmail, "a@example.com"},
       R"({"email":"a@example.com","host":"api.example.net","kid":")" + kid + R"("})"},
  };
  for (const Case& c : cases) {
    auto p = computePDPKA(kAt, c.id, seed.span(), session.span());
    ASSERT_TRUE(p.ok()) << p.error().Message();
    const std::string json = Statement(*p);
    const std::string prefix = R"({"body":{"auth":{"nonce":")";
    ASSERT_EQ(json.substr(0, prefix.size()), prefix);
    // The nonce can't be predicted, so its 32 hex digits are skipped and the remainder is compared
    // whole.
    const std::string rest = json.substr(prefix.size() + 32);
    EXPECT_EQ(rest, R"(","session":")" + codec::Base64Encode(session.span()) + R"("},"key":)" + c.key +
                        R"(,"type":"auth","version":1},"ctime":1500000000,"expire_in":86400,"tag":"signature"})");
  }
  // Clock, user, seed and session are the same in both calls, which leaves the nonce as the one
  // input that differs.
  auto again = computePDPKA(kAt, cases[0].id, seed.span(), session.span());
  auto first = computePDPKA(kAt, cases[0].id, seed.span(), session.span());
  EXPECT_NE(again->String(), first->String()) << "a fresh nonce each time";
}

TEST(PDPKATest, AShortStreamHasNoLoginProofKey) {
  // The EdDSA part starts at byte 32, so a stream of 40 bytes leaves 8 for the seed, the number in
  // the error.
  base::SecretBuffer bytes(40);
  base::Result<oxbeam1::KID> kid = PassphraseStream(std::move(bytes)).PDPKA5KID();
  ASSERT_FALSE(kid.ok());
  EXPECT_EQ(kid.error().Message(), "wrong size secret in computePDPKA (8 != 32)");
}

TEST(PDPKATest, LoginPackageSignsWithBothPartsOfTheStream) {
  PassphraseStream stream(Stream());
  const base::Bytes session = base::AsBytes("s");
  auto pkg = computeLoginPackageFromEmailOrUsername(kAt, "alice", &stream, session.span());
  ASSERT_TRUE(pkg.ok()) << pkg.error().Message();
  const std::string k5 = seedToPDPKAKID(stream.EdDSASeed())->String();
  const std::string k4 = seedToPDPKAKID(stream.PWHash())->String();
  EXPECT_NE(k5, k4);
  EXPECT_EQ(stream.PDPKA5KID()->String(), k5) << "the stream names the key its login package signs with";
  EXPECT_NE(Statement(pkg->PDPKA5()).find(k5), std::string::npos);
  EXPECT_NE(Statement(pkg->PDPKA4()).find(k4), std::string::npos);

  // One stale pdpka4 and one unrelated argument go in. The first must be overwritten and the
  // second kept, so two entries become three.
  HTTPArgs args{{"pdpka4", S("old")}, {"other", I(1)}};
  pkg->PopulateArgs(args);
  EXPECT_EQ(String(args.values().at("pdpka4")), pkg->PDPKA4().String());
  EXPECT_EQ(String(args.values().at("pdpka5")), pkg->PDPKA5().String());
  EXPECT_EQ(args.values().size(), 3u);

  EXPECT_NE(Statement(computeLoginPackageFromEmailOrUsername(kAt, "a@example.com", &stream, session.span())
                          ->PDPKA5())
                .find(R"("email":"a@example.com")"),
            std::string::npos);
  EXPECT_EQ(computeLoginPackageFromEmailOrUsername(kAt, "not valid!", &stream, session.span()).error().Message(),
            "expected an email or username; got neither (not valid!)");
  // A null stream must come back as an error, not a crash.
  EXPECT_FALSE(computeLoginPackageFromUID(kAt, oxbeam1::UID("u"), nullptr, session.span()).ok());
}

}  // namespace
}  // namespace libob
