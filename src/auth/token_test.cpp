/*
 * Checks the token's exact JSON, its escaping, its accessors and the rounding of the time left.
 * One helper varies only creation time and lifetime, so the expected text can be written out in
 * full.
 */
#include "auth/token.h"

#include <gtest/gtest.h>

namespace auth {
namespace {

Token MakeToken(int64_t ctime, int expire_in) {
  // The name goes in as "Alice" and is expected back as "alice", so the tests below see the
  // normalised form.
  return Token(oxbeam1::UID("0123456789abcdef0123456789abcd19"), libob::NewNormalizedUsername("Alice"),
               oxbeam1::KID("0120abcd0a"), "tarn_md", std::string(64, 'f'), ctime, expire_in,
               "cpp libtarn_mdserver_remote windows 386", "1.2.3");
}

TEST(TokenTest, ExactJSON) {
  const Token token = MakeToken(1500000000, 7200);
  const std::string want =
      R"({"body":{"auth":{"server":"tarn_md","session":")" + std::string(64, 'f') +
      R"("},"key":{"uid":"0123456789abcdef0123456789abcd19","username":"alice","kid":"0120abcd0a"},)"
      R"("type":"auth","version":2},"client":{"name":"cpp libtarn_mdserver_remote windows 386","version":"1.2.3"},)"
      R"("ctime":1500000000,"expire_in":7200,"tag":"signature"})";
  EXPECT_EQ(token.String(), want);
  EXPECT_EQ(token.Bytes().str(), want);
}

TEST(TokenTest, TextIsEscaped) {
  Token token = MakeToken(-5, 0);
  // The fields are public and String() reads them on each call, so a change made after
  // construction appears in the next encoding.
  token.Client.Version = "a\"b\\c\n";
  EXPECT_NE(token.String().find(R"("version":"a\"b\\c\n")"), std::string::npos) << token.String();
  EXPECT_NE(token.String().find(R"("ctime":-5,)"), std::string::npos);
}

TEST(TokenTest, Accessors) {
  const Token token = MakeToken(1, 2);
  EXPECT_EQ(token.Server(), "tarn_md");
  EXPECT_EQ(token.Challenge(), std::string(64, 'f'));
  EXPECT_EQ(token.UID().String(), "0123456789abcdef0123456789abcd19");
  EXPECT_EQ(token.KID().String(), "0120abcd0a");
  EXPECT_EQ(token.Username().String(), "alice");
  EXPECT_EQ(token.Type(), "auth");
  EXPECT_EQ(token.Version(), 2);
  EXPECT_EQ(token.ClientName(), "cpp libtarn_mdserver_remote windows 386");
  EXPECT_EQ(token.ClientVersion(), "1.2.3");
  EXPECT_EQ(token.Tag, "signature");
}

TEST(TokenTest, TimeRemaining) {
  base::FakeClock clock;
  const int64_t now = clock.Now().Unix();
  EXPECT_EQ(MakeToken(now - 1000, 7200).TimeRemaining(clock), 6200);
  EXPECT_EQ(MakeToken(now - 8000, 7200).TimeRemaining(clock), -800);
  // `now` keeps its earlier value, so the half second gives both cases below a fraction: expiry at
  // now + 10 is 9.5 s ahead, and expiry at now - 10 is 10.5 s behind.
  clock.Advance(base::kSecond / 2);
  EXPECT_EQ(MakeToken(now, 10).TimeRemaining(clock), 10) << "9.5 s rounds up";
  EXPECT_EQ(MakeToken(now - 20, 10).TimeRemaining(clock), -10) << "-10.5 s rounds up";
}

}  // namespace
}  // namespace auth
