// Signature strings and signature IDs. A NaCl signature string is the
// armoured form of a signature packet; its ID is the SHA-256 of the packet's
// bytes (not of the text). Armoured PGP signatures are told apart by their
// "-----BEGIN PGP" header.
#pragma once

#include <span>
#include <string_view>

#include "base/nullable.h"
#include "base/result.h"
#include "jsonw/wrapper.h"
#include "libob/naclwrap/key_pairs.h"
#include "protocol/oxbeam1/kid.h"
#include "protocol/oxbeam1/sig_id.h"

namespace libob {

oxbeam1::SigID ComputeSigIDFromSigBody(std::span<const uint8_t> body);
// The text of a JSON value as a signature ID (SigIDFromString).
base::Result<oxbeam1::SigID> GetSigID(const jsonw::Wrapper& w, bool has_suffix);

struct VerifiedSignature {
  NaclSigningKeyPair signer;  // public only
  base::Bytes payload;
  base::Bytes body;  // the packet's bytes
};
// Decodes and verifies a NaCl signature string.
base::Result<VerifiedSignature> NaclVerifyAndExtract(std::string_view sig);

// The packet bytes of a NaCl signature string.
base::Result<base::Bytes> ObOpenSig(std::string_view sig);

struct ExtractedSignature {
  base::Bytes payload;
  oxbeam1::KID kid;  // empty for PGP signatures
  oxbeam1::SigID id;
};
// What a NaCl signature string claims, without verifying the signature.
base::Result<ExtractedSignature> SigExtractObPayloadAndKID(std::string_view sig);
// The signature's ID when its payload is the expected one, else BadSigError.
base::Result<oxbeam1::SigID> SigAssertObPayload(std::string_view sig, std::span<const uint8_t> expected);

struct OpenedSignature {
  base::Bytes body;
  oxbeam1::SigID id;
};
// Either kind of signature. PGP signatures are read by the reader that the
// PGP package installs; without one they are refused.
base::Result<OpenedSignature> OpenSig(std::string_view sig);
base::Result<ExtractedSignature> SigExtractPayloadAndKID(std::string_view sig);
base::Result<oxbeam1::SigID> SigAssertPayload(std::string_view sig, std::span<const uint8_t> expected);

bool IsPGPSignatureText(std::string_view sig);

// The PGP halves of OpenSig, SigExtractPayloadAndKID and SigAssertPayload.
struct PGPSigReader {
  base::Result<OpenedSignature> (*open)(std::string_view sig);
  base::Result<ExtractedSignature> (*extract)(std::string_view sig);
  base::Result<oxbeam1::SigID> (*assert_payload)(std::string_view sig, std::span<const uint8_t> expected);
};
// `reader` must outlive every later call; null removes it.
void SetPGPSigReader(const PGPSigReader* reader);

}  // namespace libob
