/*
 * Checks Eq on values built by Named: a table varies name, folder and broken users against a
 * common base, and a second test changes fields that must not count.
 */
#include "protocol/oxbeam1/canonical_name.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace oxbeam1 {
namespace {

// Adds one failure per user name in the given order, leaving the failure's other fields at their
// defaults.
CanonicalTLFNameAndIDWithBreaks Named(std::string name, std::string id,
                                      std::initializer_list<std::string> broken_users) {
  CanonicalTLFNameAndIDWithBreaks c;
  c.CanonicalName = std::move(name);
  c.TlfID = TLFID(std::move(id));
  for (const std::string& user : broken_users) {
    TLFIdentifyFailure failure;
    failure.User.Username = user;
    c.Breaks.Breaks.push_back(failure);
  }
  return c;
}

TEST(CanonicalNameTest, Eq) {
  const auto base = Named("alice,bob", "0a", {"carol", "dave"});
  struct Case {
    const char* what;
    CanonicalTLFNameAndIDWithBreaks other;
    bool equal;
  };
  // The base has two breaks, so carol alone fails on the count, before names are looked up; carol
  // and erin pass the count and fail at erin.
  const Case cases[] = {
      {"same", Named("alice,bob", "0a", {"carol", "dave"}), true},
      {"breaks in another order", Named("alice,bob", "0a", {"dave", "carol"}), true},
      {"other name", Named("alice,bobby", "0a", {"carol", "dave"}), false},
      {"other folder", Named("alice,bob", "0b", {"carol", "dave"}), false},
      {"fewer breaks", Named("alice,bob", "0a", {"carol"}), false},
      {"other user", Named("alice,bob", "0a", {"carol", "erin"}), false},
      {"same count, repeated user", Named("alice,bob", "0a", {"carol", "carol"}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Eq(base, c.other), c.equal);
  }
}

TEST(CanonicalNameTest, UidAndBreakDetailsAreNotCompared) {
  auto a = Named("alice", "0a", {"carol"});
  auto b = a;
  // Since b began as a copy of a, the two differ just in what is set here and still share the user
  // name carol.
  b.Breaks.Breaks[0].User.Uid = UID("ffffffffffffffffffffffffffffff00");
  b.Breaks.Breaks[0].Breaks = IdentifyTrackBreaks{};
  EXPECT_TRUE(Eq(a, b));
}

}  // namespace
}  // namespace oxbeam1
