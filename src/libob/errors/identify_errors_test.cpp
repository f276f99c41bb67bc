/*
 * Checks the text, status and grading of identification and proof errors. The table test pairs
 * built errors with the message and, where given, the status they should export, and hands the
 * rows to a shared checker. The other tests cover what a row can't express: how builder functions
 * treat their format string, how an HTTP code becomes a ProofStatus, and how a ProofStatus is
 * graded into soft, pvl-bad and a ProofState. The tests share no state, so they can run in any
 * order.
 */
#include "libob/errors/identify_errors.h"

#include <gtest/gtest.h>

#include "libob/errors/general_errors.h"
#include "libob/errors/proof_errors.h"
#include "libob/errors/testing/error_rows.h"

namespace libob {
namespace {

using oxbeam1::ProofState;
using oxbeam1::ProofStatus;
using oxbeam1::StatusCode;
using testing::ErrorRow;
using testing::S;

// A row is the error, its expected message and, for some errors, the expected status built by S
// from code, name, description and fields. Message and description may differ: IdentifyFailedError
// says "For user "bob@twitter": proof gone", while its status describes only "proof gone" and
// carries the assertion as a field.
TEST(IdentifyErrorsTest, Table) {
  // Proof errors append their numeric status, so DNS_ERROR ends in "(code=107)".
  // IdentifySummaryError joins its problems with "; " in the text but numbers them from zero as
  // the fields problem_0 and problem_1; with no problems the text ends right after the colon and
  // space, and only the username field is left. The username is expected in lower case even when
  // built from "Bob". The 3 given to ResolutionError shows up in neither its message nor its
  // status.
  const ErrorRow rows[] = {
      {ProofErrorImpl(ProofStatus::DNS_ERROR, "no TXT record"), "no TXT record (code=107)"},
      {ProofAPIError(ProofStatus::HTTP_500, "server down", "https://example.com/p"),
       "server down (code=150)"},
      {IdentifyTimeoutError(), "Identification expired.",
       S(StatusCode::SCIdentificationExpired, "IDENTIFICATION_EXPIRED", "Identification expired.")},
      {IdentifyDidNotCompleteError(), "Identification did not complete.",
       S(StatusCode::SCMissingResult, "SC_MISSING_RESULT", "Identification did not complete.")},
      {IdentifyFailedError("bob@twitter", "proof gone"), "For user \"bob@twitter\": proof gone",
       S(StatusCode::SCIdentifyFailed, "SC_IDENTIFY_FAILED", "proof gone",
         {{"assertion", "bob@twitter"}})},
      {IdentifySummaryError(NewNormalizedUsername("Bob"), {"a broke", "b broke"}),
       "failed to identify \"bob\": a broke; b broke",
       S(StatusCode::SCIdentifySummaryError, "SC_IDENTIFY_SUMMARY_ERROR",
         "failed to identify \"bob\": a broke; b broke",
         {{"username", "bob"}, {"problem_0", "a broke"}, {"problem_1", "b broke"}})},
      {IdentifySummaryError(NewNormalizedUsername("bob"), {}), "failed to identify \"bob\": ",
       S(StatusCode::SCIdentifySummaryError, "SC_IDENTIFY_SUMMARY_ERROR",
         "failed to identify \"bob\": ", {{"username", "bob"}})},
      {TrackBrokenError(), "track of user was broken"},
      {TrackingBrokeError(), "Following broke",
       S(StatusCode::SCTrackingBroke, "SC_TRACKING_BROKE")},
      {ProfileNotPublicError("private profile"), "private profile",
       S(StatusCode::SCProfileNotPublic, "SC_PROFILE_NOT_PUBLIC", "private profile")},
      {ResolutionError("bob@github", "no such user", 3), "In resolving 'bob@github': no such user",
       S(StatusCode::SCResolutionFailed, "SC_RESOLUTION_FAILED", "no such user",
         {{"input", "bob@github"}})},
      {AssertionParseError("bad assertion"), "bad assertion"},
      {UserNotFoundError(), "User wasn't found"},
      {UserNotFoundError(oxbeam1::UID("9d5c36aa1d3bd5dd0ef0bd8a6e5b4d19"), "deleted"),
       "User 9d5c36aa1d3bd5dd0ef0bd8a6e5b4d19 wasn't found (deleted)"},
      {SelfNotFoundError("no self"), "no self",
       S(StatusCode::SCSelfNotFound, "SELF_NOT_FOUND", "no self")},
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

TEST(IdentifyErrorsTest, SummaryFailsAtOnce) {
  // Even a default-built summary error, with no user and no problems, reports the IDENTIFY outbox
  // type and asks to fail at once.
  EXPECT_EQ(IdentifySummaryError().IsImmediateFail(),
            std::make_pair(chat1::OutboxErrorType::IDENTIFY, true));
}

TEST(ProofErrorsTest, NewProofErrorAppliesItsFormatOnlyWithArguments) {
  // With no arguments the text is kept as it is, so the "%s" survives instead of being read as a
  // verb that lacks its value.
  ProofErrorImpl bare = NewProofError(ProofStatus::FAILED_PARSE, "100%s done");
  EXPECT_EQ(bare.GetDesc(), "100%s done");
  EXPECT_EQ(bare.GetProofStatus(), ProofStatus::FAILED_PARSE);
  // One argument is enough to switch formatting on: %d takes 100 and the doubled percent sign
  // shrinks to one.
  EXPECT_EQ(NewProofError(ProofStatus::FAILED_PARSE, "%d%% done", 100).GetDesc(), "100% done");

  // The URL comes before the format here, and is stored apart from the description instead of
  // being mixed into it.
  ProofAPIError api = NewProofAPIError(ProofStatus::NOT_FOUND, "https://x/y", "gone: %s", "y");
  EXPECT_EQ(api.GetDesc(), "gone: y");
  EXPECT_EQ(api.url, "https://x/y");
  // A lone trailing percent sign is also left alone when there are no arguments.
  EXPECT_EQ(NewProofAPIError(ProofStatus::NOT_FOUND, "u", "50%").GetDesc(), "50%");
}

// Codes are graded by their hundreds, so 404 gives HTTP_400 and 503 gives HTTP_500, but 429 keeps
// a status of its own. Codes outside the known classes, here 0, 600 and -404, give HTTP_OTHER. An
// error that isn't an APIError gives INTERNAL_ERROR, and so does an APIError inside a wrapper: its
// 404 is not looked up, and the description is the whole wrapped text, "fetch: x".
TEST(ProofErrorsTest, XapiErrorGradesByHTTPCode) {
  const struct {
    base::Error err;
    ProofStatus status;
    // The description is the error's own text, unformatted: the "%s" in the first case must come
    // through untouched.
    std::string desc;
  } cases[] = {
      {APIError("not found %s", 404), ProofStatus::HTTP_400, "not found %s"},
      {APIError("slow down", 429), ProofStatus::HTTP_429, "slow down"},
      {APIError("", 503), ProofStatus::HTTP_500, ""},
      {APIError("moved", 302), ProofStatus::HTTP_300, "moved"},
      {APIError("", 0), ProofStatus::HTTP_OTHER, ""},
      {APIError("", 600), ProofStatus::HTTP_OTHER, ""},
      {APIError("", -404), ProofStatus::HTTP_OTHER, ""},
      {base::NewError("connection reset"), ProofStatus::INTERNAL_ERROR, "connection reset"},
      {base::Wrap(APIError("x", 404), "fetch"), ProofStatus::INTERNAL_ERROR, "fetch: x"},
  };
  for (const auto& c : cases) {
    ProofAPIError got = XapiError(c.err, "https://example.com");
    EXPECT_EQ(got.GetProofStatus(), c.status) << c.err.Message();
    EXPECT_EQ(got.GetDesc(), c.desc);
    EXPECT_EQ(got.url, "https://example.com");
  }
}

// The rows sit on both sides of each edge: 99 and 200 are not soft, while 100 and 199 are. Soft
// and pvl-bad are independent, since 172 is both and 308 is only pvl-bad. TEMP_FAILURE is the
// state for statuses without a special one; 171, 305 and 306 have their own.
TEST(ProofErrorsTest, Grading) {
  const struct {
    int status;
    bool soft, pvl_bad;
    ProofState state;
  } cases[] = {
      {99, false, false, ProofState::TEMP_FAILURE},
      {100, true, false, ProofState::TEMP_FAILURE},
      {171, true, false, ProofState::UNCHECKED},
      {172, true, true, ProofState::TEMP_FAILURE},
      {199, true, false, ProofState::TEMP_FAILURE},
      {200, false, false, ProofState::TEMP_FAILURE},
      {201, false, false, ProofState::TEMP_FAILURE},
      {305, false, false, ProofState::UNKNOWN_TYPE},
      {306, false, false, ProofState::SIG_HINT_MISSING},
      {308, false, true, ProofState::TEMP_FAILURE},
  };
  for (const auto& c : cases) {
    ProofErrorImpl err(static_cast<ProofStatus>(c.status), "d");
    EXPECT_EQ(ProofErrorIsSoft(err), c.soft) << c.status;
    EXPECT_EQ(ProofErrorIsPvlBad(err), c.pvl_bad) << c.status;
    EXPECT_EQ(ProofErrorToState(&err), c.state) << c.status;
  }
  // A null pointer stands for "no error" and grades as OK, which is why this function takes a
  // pointer while the two predicates take the error itself.
  EXPECT_EQ(ProofErrorToState(nullptr), ProofState::OK);
}

TEST(ProofErrorsTest, ExportProofError) {
  // Success is also exported from a null pointer, with both State and Status set to OK and the
  // description left at its default.
  EXPECT_EQ(ExportProofError(nullptr),
            (oxbeam1::ProofResult{.State = ProofState::OK, .Status = ProofStatus::OK}));
  // The exported description is the bare "gone", without the "(code=...)" ending that the message
  // has.
  const ProofErrorImpl hard(ProofStatus::NOT_FOUND, "gone");
  EXPECT_EQ(ExportProofError(&hard), (oxbeam1::ProofResult{.State = ProofState::TEMP_FAILURE,
                                                           .Status = ProofStatus::NOT_FOUND,
                                                           .Desc = "gone"}));
  // A ProofAPIError can be exported through the same call, and its state follows from its status
  // in the same way.
  const ProofAPIError hint(ProofStatus::NO_HINT, "no hint", "https://x");
  EXPECT_EQ(ExportProofError(&hint).State, ProofState::SIG_HINT_MISSING);
}

// Unlike NewProofError, this builder formats even without arguments, so "100%" turns into
// "100%!(NOVERB)". Text that may hold a percent sign belongs in an argument, not in the format.
TEST(IdentifyErrorsTest, AssertionParseErrorAlwaysAppliesItsFormat) {
  EXPECT_EQ(NewAssertionParseError("bad %s", "x").Message(), "bad x");
  EXPECT_EQ(NewAssertionParseError("100%").Message(), "100%!(NOVERB)");
}

}  // namespace
}  // namespace libob
