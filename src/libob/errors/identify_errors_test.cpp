#include "libob/errors/identify_errors.h"

#include <gtest/gtest.h>

#include "libob/errors/testing/error_rows.h"

namespace libob {
namespace {

using testing::ErrorRow;

TEST(IdentifyErrorsTest, Table) {
  const ErrorRow rows[] = {
      {IdentifyTimeoutError(), "Identification expired."},
      {IdentifyDidNotCompleteError(), "Identification did not complete."},
      {IdentifyFailedError("bob@twitter", "proof gone"), "For user \"bob@twitter\": proof gone"},
      {IdentifySummaryError(NewNormalizedUsername("Bob"), {"a broke", "b broke"}),
       "failed to identify \"bob\": a broke; b broke"},
      {IdentifySummaryError(NewNormalizedUsername("bob"), {}), "failed to identify \"bob\": "},
      {TrackBrokenError(), "track of user was broken"},
      {TrackingBrokeError(), "Following broke"},
      {ProfileNotPublicError("private profile"), "private profile"},
      {ResolutionError("bob@github", "no such user", 3), "In resolving 'bob@github': no such user"},
      {AssertionParseError("bad assertion"), "bad assertion"},
      {SelfNotFoundError("no self"), "no self"},
      {NoUIDError(), "No UID given but one was expected"},
      {UIDMismatchError("a != b"), "UID mismatch error: a != b"},
      {InsufficientKarmaError("bob"), "Bad karma"},
      {WaitForItError(), "It is advised you 'wait for it'"},
      {InvalidHostnameError("a..b"), "Invalid hostname: a..b"},
      {WebUnreachableError("example.com"),
       "Host example.com is down; tried both HTTPS and HTTP protocols"},
      {ProtocolDowngradeError("http only"), "http only"},
  };
  testing::ExpectRows(rows);
}

TEST(IdentifyErrorsTest, AssertionParseErrorAlwaysAppliesItsFormat) {
  EXPECT_EQ(NewAssertionParseError("bad %s", "x").Message(), "bad x");
  EXPECT_EQ(NewAssertionParseError("100%").Message(), "100%!(NOVERB)");
}

}  // namespace
}  // namespace libob
