/*
 * Pins the texts of the signature, sig chain and merkle errors, plus the one status among them,
 * through a table checked by testing::ExpectRows. A second test covers NewServerChainError, whose
 * formatting step the table does not reach because its row builds the error directly.
 */
#include "libob/errors/sig_errors.h"

#include <gtest/gtest.h>

#include "libob/errors/testing/error_rows.h"

namespace libob {
namespace {

using oxbeam1::StatusCode;
using testing::ErrorRow;
using testing::S;

// Details such as "at 4" or "5 != 6" are arbitrary samples; what matters is the fixed phrase
// around them, or its absence for errors that return their field bare.
TEST(SigErrorsTest, Table) {
  // Only NoSigChainError has a status in its row, as the other types have no ToStatus(). The two
  // MerkleClientError rows differ just in their number, 0 and 7, and expect the same text, which
  // fixes that the number stays out of the message.
  const ErrorRow rows[] = {
      {WrongSigError("sig1"), "Found wrong signature: sig1"},
      {BadSigError("bad sig"), "bad sig"},
      {VerificationError(), "Verification failed"},
      {BadSignaturePrefixError(), "bad signature prefix"},
      {UnhandledSignatureError(3), "unhandled signature version: 3"},
      {ReverseSigError("mismatch"), "Error in reverse signature: mismatch"},
      {NoSigChainError(), "No sigchain was available",
       S(StatusCode::SCKeyNoEldest, "SC_KEY_NO_ELDEST", "No sigchain was available")},
      {ChainLinkError("bad json"), "Error in parsing chain Link: bad json"},
      {ChainLinkPrevHashMismatchError("at 4"), "Chain link prev hash mismatch error: at 4"},
      {ChainLinkWrongSeqnoError("5 != 6"), "Chain link wrong seqno error: 5 != 6"},
      {ChainLinkFingerprintMismatchError("fp differs"), "fp differs"},
      {ChainLinkKIDMismatchError("kid differs"), "kid differs"},
      {SigchainV2MismatchedFieldError("seqno"), "Mismatched field in sigchain v2 link: seqno"},
      {SigchainV2StubbedFirstLinkError(), "First link can't be stubbed out"},
      {SigchainV2StubbedSignatureNeededError(), "Stubbed-out link actually needs a signature"},
      {SigchainV2MismatchedHashError(), "Sigchain V2 hash mismatch error"},
      {ServerChainError("short"), "short"},
      {KeyFamilyError("no eldest"), "Bad key family: no eldest"},
      {BadRevocationError("twice"), "Bad revocation: twice"},
      {UnknownSpecialKIDError(oxbeam1::KID("0120ab0a")), "Unknown special KID: 0120ab0a"},
      {MerkleClientError("bad root", 0), "Error checking merkle tree: bad root"},
      {MerkleClientError("bad root", 7), "Error checking merkle tree: bad root"},
      {MerkleNotFoundError("k1", "gone"), "For key 'k1', Merkle path not found: gone"},
      {MerkleClashError("root"), "Merkle tree clashed with server reply: root"},
  };
  testing::ExpectRows(rows);
}

// Mixes a number and a string to show that both kinds of argument land in their places.
TEST(SigErrorsTest, ServerChainErrorFormatsItsArguments) {
  EXPECT_EQ(NewServerChainError("seqno %d of %s", 4, "bob").Message(), "seqno 4 of bob");
}

}  // namespace
}  // namespace libob
