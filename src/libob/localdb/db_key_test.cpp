/*
 * Fixes the exact stored text of keys and the exact messages of parse errors, for the two
 * directions separately.
 */
#include "libob/localdb/db_key.h"

#include <gtest/gtest.h>

namespace libob {
namespace {

TEST(DbKeyTest, StoredText) {
  EXPECT_EQ((DbKey{0xe4, "abc"}).ToString(kTablePrimary), "kv:e4:abc");
  // Type 5 is padded to 05, which keeps the type field at two digits.
  EXPECT_EQ((DbKey{5, "x"}).ToString(kTablePrimary), "kv:05:x");
  EXPECT_EQ((DbKey{0, "u2"}).ToString(kTableAlias), "lo:00:u2");
  EXPECT_EQ((DbKey{5, "x"}).ToBytes(kTablePrimary).str(), "kv:05:x");
  EXPECT_EQ(DbKeyNotificationDismiss("pgp_secret_store", "ann"), (DbKey{0xf5, "pgp_secret_store:ann"}));
}

TEST(DbKeyTest, Parse) {
  base::Result<ParsedDbKey> ok = DbKeyParse("kv:e4:abc");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->table, "kv");
  EXPECT_EQ(ok->key, (DbKey{0xe4, "abc"}));

  struct Case {
    const char* text;
    const char* error;
  };
  // The zz and E4 cases stop at the pattern for the type field. The last two pass it and fail in
  // ParseHexByte: e4x leaves its x unread, and 1e4 is 484, above 255.
  const Case cases[] = {
      {"kv:05:a:b", "expected 3 colon-separated fields"},
      {"kv05", "expected 3 colon-separated fields"},
      {"kv:zz:a", "2nd field should be a 1-byte hex string"},
      {"kv:E4:a", "2nd field should be a 1-byte hex string"},
      {"kv:e4x:a", "strconv.ParseUint: parsing \"e4x\": invalid syntax"},
      {"kv:1e4:a", "strconv.ParseUint: parsing \"1e4\": value out of range"},
  };
  for (const Case& c : cases) {
    base::Result<ParsedDbKey> r = DbKeyParse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().Message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace libob
