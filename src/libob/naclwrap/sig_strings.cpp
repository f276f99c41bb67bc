/*
 * Reads signature strings: their bytes, their payload and key ID, and the signature ID hashed from
 * the bytes. Text with the PGP header goes to the installed reader; other text is base64-decoded
 * and, where more than the raw bytes is wanted, parsed as a packet whose body must be a NaCl
 * signature record. On the NaCl side, NaclVerifyAndExtract alone checks the signature; the extract
 * and assert functions report or compare what the packet claims. The reader pointer is the one
 * piece of shared state.
 */
#include "libob/naclwrap/sig_strings.h"

#include <algorithm>
#include <atomic>

#include "codec/base64.h"
#include "crypto/nacl/nacl.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/sig_errors.h"
#include "libob/naclwrap/packet.h"

namespace libob {
namespace {

base::Error NoPGPSignatures() { return base::NewError("PGP signatures cannot be read by this client"); }

// Null until a reader is installed. Callers load it once into a local, so the null test and the
// call use the same pointer even if another thread swaps it in between.
std::atomic<const PGPSigReader*> pgp_sig_reader{nullptr};

bool SameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // The sizes are compared first because this form of std::equal would read past the end of a
  // shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The signature record of a NaCl signature string, and the packet's bytes.
base::Result<std::pair<NaclSigInfo, base::Bytes>> OpenNaclSig(std::string_view sig, std::string_view kind) {
  TARN_ASSIGN_OR_RETURN(base::Bytes body, ObOpenSig(sig));
  TARN_ASSIGN_OR_RETURN(OxbeamPacket p, DecodePacket(body.span()));
  const auto* info = std::get_if<NaclSigInfo>(&p.Body);
  if (info == nullptr) return UnmarshalError(std::string(kind));
  // The record is copied because info points into the local p. The body stays as it was decoded,
  // so an ID is hashed from the received bytes and not from a re-encoding.
  return std::pair{*info, std::move(body)};
}

}  // namespace

// The header must stand at the very start: text with a leading newline takes the base64 path.
bool IsPGPSignatureText(std::string_view sig) { return sig.starts_with("-----BEGIN PGP"); }

oxbeam1::SigID ComputeSigIDFromSigBody(std::span<const uint8_t> body) {
  return oxbeam1::SigIDFromBytes(nacl::Sha256(body));
}

base::Result<oxbeam1::SigID> GetSigID(const jsonw::Wrapper& w, bool has_suffix) {
  TARN_ASSIGN_OR_RETURN(std::string text, w.GetString());
  return oxbeam1::SigIDFromString(text, has_suffix);
}

base::Result<VerifiedSignature> NaclVerifyAndExtract(std::string_view sig) {
  TARN_ASSIGN_OR_RETURN(auto opened, OpenNaclSig(sig, "NACL signature"));
  // Verification comes before the payload is moved out, and a failure returns here, so a failed
  // signature never yields a payload.
  TARN_ASSIGN_OR_RETURN(NaclSigningKeyPublic key, opened.first.Verify());
  return VerifiedSignature{NaclSigningKeyPair(key), std::move(opened.first.Payload), std::move(opened.second)};
}

base::Result<base::Bytes> ObOpenSig(std::string_view sig) {
  base::Bytes out;
  TARN_RETURN_IF_ERROR(codec::Base64Decode(sig, out));
  return out;
}

base::Result<ExtractedSignature> SigExtractObPayloadAndKID(std::string_view sig) {
  TARN_ASSIGN_OR_RETURN(auto opened, OpenNaclSig(sig, "NaCl Signature"));
  return ExtractedSignature{std::move(opened.first.Payload), oxbeam1::KIDFromSlice(opened.first.Kid.span()),
                            ComputeSigIDFromSigBody(opened.second.span())};
}

base::Result<oxbeam1::SigID> SigAssertObPayload(std::string_view sig, std::span<const uint8_t> expected) {
  TARN_ASSIGN_OR_RETURN(ExtractedSignature e, SigExtractObPayloadAndKID(sig));
  if (!SameBytes(e.payload.span(), expected)) return BadSigError("wrong payload");
  return e.id;
}

void SetPGPSigReader(const PGPSigReader* reader) { pgp_sig_reader.store(reader); }

base::Result<OpenedSignature> OpenSig(std::string_view sig) {
  if (IsPGPSignatureText(sig)) {
    const PGPSigReader* pgp = pgp_sig_reader.load();
    return pgp != nullptr ? pgp->open(sig) : NoPGPSignatures();
  }
  TARN_ASSIGN_OR_RETURN(base::Bytes body, ObOpenSig(sig));
  // Hashed before the body is moved into the result. The bytes are not parsed as a packet on this
  // path.
  oxbeam1::SigID id = ComputeSigIDFromSigBody(body.span());
  return OpenedSignature{std::move(body), std::move(id)};
}

base::Result<ExtractedSignature> SigExtractPayloadAndKID(std::string_view sig) {
  if (IsPGPSignatureText(sig)) {
    const PGPSigReader* pgp = pgp_sig_reader.load();
    return pgp != nullptr ? pgp->extract(sig) : NoPGPSignatures();
  }
  return SigExtractObPayloadAndKID(sig);
}

base::Result<oxbeam1::SigID> SigAssertPayload(std::string_view sig, std::span<const uint8_t> expected) {
  if (IsPGPSignatureText(sig)) {
    const PGPSigReader* pgp = pgp_sig_reader.load();
    return pgp != nullptr ? pgp->assert_payload(sig, expected) : NoPGPSignatures();
  }
  return SigAssertObPayload(sig, expected);
}

}  // namespace libob
