/*
 * Tests how user IDs are derived, checked and read. Derived IDs are compared both with fixed
 * values and with a second computation through OpenSSL, so an error in the hashing code cannot
 * hide in its own expectations. The reading tests pin exact error texts and the rule that a run of
 * GetUIDVoid calls keeps its first error.
 */
#include "libob/users/uid.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "base/format.h"
#include "libob/errors/identify_errors.h"

namespace libob {
namespace {

// The rule computed independently: OpenSSL's SHA-256, 15 bytes, then 0x19.
std::string Oracle(std::string_view name) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
  std::string hex;
  // Takes 15 of the 32 digest bytes as two digits each; "%02x" keeps the leading zero, so the
  // result is 30 digits plus the suffix.
  for (int i = 0; i < 15; ++i) hex += base::Format("%02x", digest[i]);
  return hex + "19";
}

jsonw::Wrapper Node(std::string_view json) { return jsonw::Wrapper::Unmarshal(json).value(); }

TEST(UsernameToUID, KnownVectorsAndTheOracle) {
  struct Case {
    std::string name;
    std::string preserved;  // empty: only the oracle
    std::string lowered;
  };
  // The three spellings of alice share one lowered ID, while "Alice" has a preserved ID of its
  // own. The last name gives its length because a plain literal would end at the zero byte; the
  // whole name must be hashed.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb919", "e3b0c44298fc1c149afbf4c8996fb919"},
      {"alice", "2bd806c97f0e00af1a1fc3328fa76319", "2bd806c97f0e00af1a1fc3328fa76319"},
      {"Alice", "3bc51062973c458d5a6f2d8d64a02319", "2bd806c97f0e00af1a1fc3328fa76319"},
      {"ALICE", "", "2bd806c97f0e00af1a1fc3328fa76319"},
      {"max_power", "", ""},
      {"Ärger", "", ""},  // the simple Unicode lower-case mapping, not ASCII only
      {std::string("a\0b", 3), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const oxbeam1::UID preserved = UsernameToUIDPreserveCase(c.name);
    const oxbeam1::UID lowered = UsernameToUID(c.name);
    EXPECT_EQ(preserved.String(), Oracle(c.name));
    // The oracle is fed ToLowerUnicode's result, so this line checks the hashing and not the
    // lower-casing. The fixed lowered values and the "Ärger" comparison after the loop cover that.
    EXPECT_EQ(lowered.String(), Oracle(ToLowerUnicode(c.name)));
    if (!c.preserved.empty()) {
      EXPECT_EQ(preserved.String(), c.preserved);
    }
    if (!c.lowered.empty()) {
      EXPECT_EQ(lowered.String(), c.lowered);
    }
  }
  EXPECT_EQ(UsernameToUID("Ärger"), UsernameToUID("ärger"));
}

TEST(CheckUID, AgainstNamesExactlyAsText) {
  const oxbeam1::UID alice = UIDFromHex("2bd806c97f0e00af1a1fc3328fa76319").value();
  // An Error converts to true when it holds one, so false means the ID matches the name.
  EXPECT_FALSE(CheckUIDAgainstUsername(alice, "ALICE"));
  EXPECT_FALSE(CheckUIDAgainstCasedUsername(alice, "alice"));
  // The message puts the given ID on the left and the one computed from the name on the right;
  // "Alice" with its capital hashes to another ID.
  base::Error err = CheckUIDAgainstCasedUsername(alice, "Alice");
  ASSERT_TRUE(base::isType<UIDMismatchError>(err));
  EXPECT_EQ(err.Message(),
            "UID mismatch error: 2bd806c97f0e00af1a1fc3328fa76319 != 3bc51062973c458d5a6f2d8d64a02319 (via Alice)");
  err = CheckUIDAgainstUsername(alice, "bob");
  ASSERT_TRUE(base::isType<UIDMismatchError>(err));
  EXPECT_EQ(err.Message(), "UID mismatch error: 2bd806c97f0e00af1a1fc3328fa76319 != " +
                               UsernameToUID("bob").String() + " (via bob)");
  // An ID prints in lower-case hex only, so upper-case text is no ID at all.
  EXPECT_FALSE(UIDFromHex("2BD806C97F0E00AF1A1FC3328FA76319").ok());
}

TEST(UIDFromHex, ParserErrorsUnchanged) {
  struct Case {
    const char* text;
    const char* error;  // empty: parses
  };
  // Both endings, 00 and 19, are accepted although derived IDs end in 19. The third text has 30
  // digits, one byte too few, and the last has the right length but the wrong final byte.
  const Case cases[] = {
      {"2bd806c97f0e00af1a1fc3328fa76319", ""},
      {"2bd806c97f0e00af1a1fc3328fa76300", ""},
      {"2bd806c97f0e00af1a1fc3328fa763", "Bad UID '2bd806c97f0e00af1a1fc3328fa763'; must be 16 bytes long"},
      {"", "Bad UID ''; must be 16 bytes long"},
      {"2bd806c97f0e00af1a1fc3328fa76318", "Bad UID '2bd806c97f0e00af1a1fc3328fa76318': must end in 0x0 or 0x19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<oxbeam1::UID> uid = UIDFromHex(c.text);
    // Compared for the texts that parse as well: UIDFromHex must add nothing to the parser's
    // outcome in either case.
    EXPECT_EQ(oxbeam1::UIDFromString(c.text).error().Message(), uid.error().Message());
    if (*c.error == 0) {
      ASSERT_TRUE(uid.ok());
      EXPECT_EQ(uid->String(), c.text);
      continue;
    }
    {
      EXPECT_EQ(uid.error().Message(), c.error);
      // A failed result holds no ID, so value_or gives its fallback, the empty UID.
      EXPECT_TRUE(uid.value_or(oxbeam1::UID()).IsNil());
    }
  }
}

TEST(GetUID, ReadsStringNodesOnly) {
  base::Result<oxbeam1::UID> uid = GetUID(Node(R"({"u":"2bd806c97f0e00af1a1fc3328fa76319"})").AtKey("u"));
  ASSERT_TRUE(uid.ok());
  EXPECT_EQ(uid->String(), "2bd806c97f0e00af1a1fc3328fa76319");

  const jsonw::Wrapper doc = Node(R"({"n":12,"bad":"abc"})");
  // GetString would turn 12 into text, and the parser would then complain about its length. The
  // type check comes first, so the error is a jsonw::Error about the type.
  base::Result<oxbeam1::UID> number = GetUID(doc.AtKey("n"));
  ASSERT_TRUE(base::isType<jsonw::Error>(number.error()));
  EXPECT_NE(number.error().Message().find("type error: wanted string"), std::string::npos) << number.error().Message();
  // A missing key must give the reader's own message, unchanged by GetUID.
  base::Result<oxbeam1::UID> missing = GetUID(doc.AtKey("none"));
  EXPECT_EQ(missing.error().Message(), doc.AtKey("none").GetString().error().Message());
  EXPECT_EQ(GetUID(doc.AtKey("bad")).error().Message(), "Bad UID 'abc'; must be 16 bytes long");
}

TEST(GetUIDVoid, KeepsTheFirstErrorAndTheTarget) {
  const jsonw::Wrapper doc = Node(R"({"good":"2bd806c97f0e00af1a1fc3328fa76319","n":1,"bad":"abc"})");
  // The target starts with a real ID, so a failed read that cleared it would show.
  oxbeam1::UID target = UsernameToUID("earlier");
  base::Error holder;
  GetUIDVoid(doc.AtKey("bad"), &target, &holder);
  const base::Error first = holder;
  ASSERT_TRUE(first);
  // This read fails for another reason, a wrong type instead of a wrong length, so an equal holder
  // proves that the first error was kept.
  GetUIDVoid(doc.AtKey("n"), &target, &holder);
  EXPECT_EQ(holder, first);
  EXPECT_EQ(target, UsernameToUID("earlier"));
  // A later success writes the target but does not clear the holder, so callers can make several
  // reads and test the holder once at the end.
  GetUIDVoid(doc.AtKey("good"), &target, &holder);
  EXPECT_EQ(target.String(), "2bd806c97f0e00af1a1fc3328fa76319");
  EXPECT_EQ(holder, first);
  GetUIDVoid(doc.AtKey("bad"), &target, nullptr);  // no holder: nothing to keep
  EXPECT_EQ(target.String(), "2bd806c97f0e00af1a1fc3328fa76319");
}

}  // namespace
}  // namespace libob
