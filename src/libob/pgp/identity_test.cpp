#include "libob/pgp/identity.h"

#include <gtest/gtest.h>

#include "libob/apiengine/testing/api_context.h"

namespace libob {
namespace {

TEST(IdentityTest, ParseAndFormatTable) {
  struct Case {
    std::string text;
    Identity want;
    std::string formatted;
  } cases[] = {
      {"Alice Smith (work) <alice@example.com>", {"Alice Smith", "work", "alice@example.com"},
       "Alice Smith (work) <alice@example.com>"},
      {"\"Alice Smith\" <alice@example.com>", {"Alice Smith", "", "alice@example.com"},
       "Alice Smith <alice@example.com>"},
      {"Alice <alice@example.com>", {"Alice", "", "alice@example.com"}, "Alice <alice@example.com>"},
      {"Alice (a comment)", {"Alice", "a comment", ""}, "Alice (a comment)"},
      {"<alice@example.com>", {"", "", "alice@example.com"}, "<alice@example.com>"},
      {"Alice", {"Alice", "", ""}, "Alice"},
      {"", {}, ""},
  };
  for (const Case& c : cases) {
    base::Result<Identity> id = ParseIdentity(c.text);
    ASSERT_TRUE(id.ok()) << c.text << ": " << id.error().Message();
    EXPECT_EQ(*id, c.want) << c.text;
    EXPECT_EQ(id->Format(), c.formatted) << c.text;
    EXPECT_EQ(id->String(), c.formatted) << c.text;
  }
  for (const std::string bad : {"Alice <a@x> (comment)", "Alice (unclosed <a@x>", "Alice (unclosed"}) {
    base::Result<Identity> id = ParseIdentity(bad);
    ASSERT_FALSE(id.ok()) << bad;
    EXPECT_EQ(id.error().Message(), "Bad PGP-style identity: " + bad);
  }
}

TEST(IdentityTest, ToPGPUserID) {
  const Identity id{"Alice", "work", "alice@example.com"};
  std::shared_ptr<packet::UserId> uid = id.ToPGPUserID();
  ASSERT_NE(uid, nullptr);
  EXPECT_EQ(uid->Id, "Alice (work) <alice@example.com>");
  EXPECT_EQ(Identity({"Al(ice", "", ""}).ToPGPUserID(), nullptr);
}

TEST(IdentityTest, OxbeamIdentity) {
  testing::APITestContext t;
  const Identity named = OxbeamIdentity(t.g(), NewNormalizedUsername("alice"));
  EXPECT_EQ(named, (Identity{"oxbeam.io/alice", "", "alice@oxbeam.io"}));
  const Identity nobody = OxbeamIdentity(t.g(), NormalizedUsername());
  EXPECT_EQ(nobody.Username, "oxbeam.io/");
  EXPECT_TRUE(nobody.Email.starts_with("@"));
}

}  // namespace
}  // namespace libob
