#include "libob/errors/identify_errors.h"

#include <gtest/gtest.h>

#include "libob/errors/testing/error_rows.h"

namespace libob {
namespace {

using oxbeam1::StatusCode;
using testing::ErrorRow;
using testing::S;

TEST(IdentifyErrorsTest, Table) {
  const ErrorRow rows[] = {
      {IdentifyTimeoutError(), "Identification expired.",
       S(StatusCode::SCIdentificationExpired, "IDENTIFICATION_EXPIRED", "Identification expired.")},
      {IdentifyDidNotCompleteError(), "Identification did not complete.",
       S(StatusCode::SCMissingResult, "SC_MISSING_RESULT", "Identification did not complete.")},
      {IdentifyFailedError("bob@twitter", "proof gone"), "For user \"bob@twitter\": proof gone",
       S(StatusCode::SCIdentifyFailed, "SC_IDENTIFY_FAILED", "proof gone", {{"assertion", "bob@twitter"}})},
      {IdentifySummaryError(NewNormalizedUsername("Bob"), {"a broke", "b broke"}),
       "failed to identify \"bob\": a broke; b broke",
       S(StatusCode::SCIdentifySummaryError, "SC_IDENTIFY_SUMMARY_ERROR",
         "failed to identify \"bob\": a broke; b broke",
         {{"username", "bob"}, {"problem_0", "a broke"}, {"problem_1", "b broke"}})},
      {IdentifySummaryError(NewNormalizedUsername("bob"), {}), "failed to identify \"bob\": ",
       S(StatusCode::SCIdentifySummaryError, "SC_IDENTIFY_SUMMARY_ERROR",
         "failed to identify \"bob\": ", {{"username", "bob"}})},
      {TrackBrokenError(), "track of user was broken"},
      {TrackingBrokeError(), "Following broke", S(StatusCode::SCTrackingBroke, "SC_TRACKING_BROKE")},
      {ProfileNotPublicError("private profile"), "private profile",
       S(StatusCode::SCProfileNotPublic, "SC_PROFILE_NOT_PUBLIC", "private profile")},
      {ResolutionError("bob@github", "no such user", 3), "In resolving 'bob@github': no such user",
       S(StatusCode::SCResolutionFailed, "SC_RESOLUTION_FAILED", "no such user", {{"input", "bob@github"}})},
      {AssertionParseError("bad assertion"), "bad assertion"},
      {SelfNotFoundError("no self"), "no self", S(StatusCode::SCSelfNotFound, "SELF_NOT_FOUND", "no self")},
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
