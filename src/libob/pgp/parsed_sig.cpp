/*
 * Opens armoured PGP messages and either extracts their payload or verifies who signed it.
 * Everything starts at PGPOpenSig, which strips the armour and keeps the decoded body; the ID, the
 * payload and the verification are all derived from that body. Just Verify involves a key, so the
 * payload and ID from the other paths say nothing about the signer. A table of functions offers
 * the keyless paths to the generic signature code once it has been installed.
 */
#include "libob/pgp/parsed_sig.h"

#include <algorithm>

#include "libob/naclwrap/sig_strings.h"
#include "protocol/oxbeam1/encoding.h"

namespace libob {
namespace {

base::Result<std::shared_ptr<openpgp::MessageDetails>> Read(const base::Bytes& body, const openpgp::KeyRing& ring) {
  return openpgp::ReadMessage(std::make_shared<streams::BytesReader>(body.span()), ring, nullptr, nullptr);
}

base::Result<ExtractedSignature> Extract(std::string_view sig) {
  TARN_ASSIGN_OR_RETURN(auto extracted, SigExtractPGPPayload(sig));
  // The KID stays empty, since no key is looked up on this path.
  return ExtractedSignature{std::move(extracted.first), oxbeam1::KID(), std::move(extracted.second)};
}

// Installed by address, so it must live as long as the program does; a local table would leave a
// dangling pointer.
const PGPSigReader kReader{&OpenPGPSig, &Extract, &SigAssertPGPPayload};

}  // namespace

oxbeam1::SigID ParsedSig::ID() const { return ComputeSigIDFromSigBody(SigBody.span()); }

base::Result<base::Bytes> ParsedSig::ExtractPayload() const {
  // An empty key ring is enough, as reading the literal data of a signed message needs no key.
  const openpgp::EntityList none;
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<openpgp::MessageDetails> md, Read(SigBody, none));
  return streams::ReadAll(*md->UnverifiedBody);
}

base::Error ParsedSig::AssertPayload(std::span<const uint8_t> expected) const {
  TARN_ASSIGN_OR_RETURN(base::Bytes payload, ExtractPayload());
  if (!std::equal(payload.begin(), payload.end(), expected.begin(), expected.end())) {
    return base::NewError("Signature did not contain expected text");
  }
  return {};
}

base::Error ParsedSig::Verify(const PGPKeyBundle& bundle) {
  TARN_ASSIGN_OR_RETURN(MD, Read(SigBody, bundle));
  // SignedBy stays null when the ring has no key for the signer, so a message signed by a stranger
  // ends here too.
  if (!MD->IsSigned || !MD->SignedBy) return base::NewError("Message wasn't signed");
  if (!bundle.MatchesKey(*MD->SignedBy)) {
    const auto& fp = MD->SignedBy->PublicKey->Fingerprint;
    return base::Errorf("Got wrong SignedBy key %v", oxbeam1::HexEncode(std::span<const uint8_t>(fp)));
  }
  if (!MD->UnverifiedBody) return base::NewError("no signed material found");
  // Reading to the end comes before the signature checks, because the signature covers the whole
  // body and can't be judged earlier. LiteralData is therefore filled before the outcome is known;
  // use it only when Verify returns no error.
  TARN_ASSIGN_OR_RETURN(LiteralData, streams::ReadAll(*MD->UnverifiedBody));
  if (MD->SignatureError) return MD->SignatureError;
  if (!MD->Signature && !MD->SignatureV3) return base::NewError("No available signature after checking signature");
  return {};
}

base::Result<ParsedSig> PGPOpenSig(std::string_view armored) {
  ParsedSig sig;
  TARN_ASSIGN_OR_RETURN(sig.Block, armor::Decode(std::make_shared<streams::BytesReader>(cleanPGPInput(armored))));
  TARN_ASSIGN_OR_RETURN(sig.SigBody, streams::ReadAll(*sig.Block->Body));
  return sig;
}

base::Result<OpenedSignature> OpenPGPSig(std::string_view armored) {
  TARN_ASSIGN_OR_RETURN(ParsedSig parsed, PGPOpenSig(armored));
  // Computed before the body is moved out, since the ID is a hash over SigBody.
  oxbeam1::SigID id = parsed.ID();
  return OpenedSignature{std::move(parsed.SigBody), std::move(id)};
}

base::Result<std::pair<base::Bytes, oxbeam1::SigID>> SigExtractPGPPayload(std::string_view armored) {
  TARN_ASSIGN_OR_RETURN(ParsedSig sig, PGPOpenSig(armored));
  TARN_ASSIGN_OR_RETURN(base::Bytes payload, sig.ExtractPayload());
  return std::make_pair(std::move(payload), sig.ID());
}

base::Result<oxbeam1::SigID> SigAssertPGPPayload(std::string_view armored, std::span<const uint8_t> expected) {
  TARN_ASSIGN_OR_RETURN(ParsedSig sig, PGPOpenSig(armored));
  TARN_RETURN_IF_ERROR(sig.AssertPayload(expected));
  return sig.ID();
}

void InstallPGPSigReader() { SetPGPSigReader(&kReader); }

}  // namespace libob
