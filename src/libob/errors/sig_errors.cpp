/*
 * Composes the texts of the signature, sig chain, key family and merkle errors, mostly a fixed
 * phrase followed by the detail held in the object. NoSigChainError is the one type here that also
 * builds a protocol status. The tests compare these texts literally, so wording, capitals and
 * spacing are part of the behavior.
 */
#include "libob/errors/sig_errors.h"

namespace libob {

std::string WrongSigError::Message() const { return "Found wrong signature: " + b; }

std::string VerificationError::Message() const { return "Verification failed"; }

std::string BadSignaturePrefixError::Message() const { return "bad signature prefix"; }

// The version is an int and goes in through %d, so 3 gives "unhandled signature version: 3".
std::string UnhandledSignatureError::Message() const {
  return base::Format("unhandled signature version: %d", version);
}

std::string ReverseSigError::Message() const {
  return base::Format("Error in reverse signature: %s", msg);
}

std::string NoSigChainError::Message() const { return "No sigchain was available"; }

// Takes the description from Message(), so the exported text follows any change to the message.
oxbeam1::Status NoSigChainError::ToStatus() const {
  return MakeStatus(oxbeam1::StatusCode::SCKeyNoEldest, "SC_KEY_NO_ELDEST", Message());
}

std::string ChainLinkError::Message() const {
  return base::Format("Error in parsing chain Link: %s", msg);
}

std::string ChainLinkPrevHashMismatchError::Message() const {
  return base::Format("Chain link prev hash mismatch error: %s", Msg);
}

std::string ChainLinkWrongSeqnoError::Message() const {
  return base::Format("Chain link wrong seqno error: %s", Msg);
}

std::string SigchainV2MismatchedFieldError::Message() const {
  return base::Format("Mismatched field in sigchain v2 link: %s", msg);
}

std::string SigchainV2StubbedFirstLinkError::Message() const {
  return "First link can't be stubbed out";
}

std::string SigchainV2StubbedSignatureNeededError::Message() const {
  return "Stubbed-out link actually needs a signature";
}

std::string SigchainV2MismatchedHashError::Message() const {
  return "Sigchain V2 hash mismatch error";
}

std::string KeyFamilyError::Message() const { return base::Format("Bad key family: %s", Msg); }

std::string BadRevocationError::Message() const { return base::Format("Bad revocation: %s", msg); }

// Here k is an oxbeam1::KID, not a string, so this depends on base::Format printing one through
// %s; KID("0120ab0a") comes out as 0120ab0a.
std::string UnknownSpecialKIDError::Message() const {
  return base::Format("Unknown special KID: %s", k);
}

std::string MerkleClientError::Message() const {
  return base::Format("Error checking merkle tree: %s", m);
}

// The order of the arguments matters, as both are strings: k "k1" and msg "gone" give "For key
// 'k1', Merkle path not found: gone".
std::string MerkleNotFoundError::Message() const {
  return base::Format("For key '%s', Merkle path not found: %s", k, msg);
}

std::string MerkleClashError::Message() const {
  return base::Format("Merkle tree clashed with server reply: %s", c);
}

}  // namespace libob
