// The hash and payload checks of a chain link.

#include "base/format.h"
#include "libob/errors/sig_errors.h"
#include "libob/naclwrap/sig_strings.h"
#include "libob/sigchain/chain_link.h"
#include "libob/tables/chain_links.h"
#include "logger/logger.h"

namespace libob {

// Format 1 takes the link ID over the payload string exactly as received, so re-encoding the JSON
// before this point would break the match. The caller must have checked unpacked for null, as
// VerifyLink does.
base::Error ChainLink::verifyHashV1() {
  if (hashVerified) return {};
  LinkID computed = ComputeLinkID(base::AsBytes(unpacked->payloadJSONStr));
  if (!computed.Eq(id)) return base::NewError("hash mismatch in verifyHashV1");
  hashVerified = true;
  // LinkCacheStandard::Get hands out copies, so setting the field on this object alone does not
  // reach a cached link; the same change goes through MutateCached.
  MutateCached([](ChainLink& l) { l.hashVerified = true; });
  return {};
}

// Compares the outer link's ID, not the payload's hash. The payload is tied to the outer link
// later, through curr in verifyPayloadV2.
base::Error ChainLink::verifyHashV2() {
  if (hashVerified) return {};
  if (unpacked->outerLinkV2 == nullptr) return base::NewError("nil outer link V2 unpacking");
  if (!unpacked->outerLinkV2->GetLinkID().Eq(id)) return SigchainV2MismatchedHashError();
  hashVerified = true;
  MutateCached([](ChainLink& l) { l.hashVerified = true; });
  return {};
}

// Works on a copy, so payloadJSONStr, and with it the format 1 hash, keeps its bytes when a
// newline is added for a listed signature ID.
base::Bytes ChainLink::fixedPayload() const {
  base::Bytes out = base::Bytes::FromString(unpacked->payloadJSONStr);
  const ChainLinkTable& table = badWhitespaceChainLinks();
  if (auto it = table.find(unpacked->sigID.String()); it != table.end()) {
    G().GetLog()->Debug("Fixing payload by adding newline on link '%s': %s", unpacked->sigID, it->second);
    out.push_back('\n');
  }
  return out;
}

base::Error ChainLink::verifyPayloadV1() {
  if (payloadVerified) return {};
  // fixedPayload looks up the sigID already in unpacked, so it must run before the next line
  // replaces it. A failure leaves both sigID and the flag unchanged.
  TARN_ASSIGN_OR_RETURN(oxbeam1::SigID sig_id, SigAssertPayload(unpacked->sig, fixedPayload()));
  unpacked->sigID = sig_id;
  payloadVerified = true;
  MutateCached([](ChainLink& l) { l.payloadVerified = true; });
  return {};
}

base::Error ChainLink::verifyPayloadV2() {
  if (payloadVerified) return {};
  const std::shared_ptr<OuterLinkV2WithMetadata>& outer = unpacked->outerLinkV2;
  if (outer == nullptr) return ChainLinkError("no outer V2 structure available");
  TARN_ASSIGN_OR_RETURN(SigchainV2Type type, GetSigchainV2Type());
  // In format 2 the link's own ID covers the outer link, so the payload's hash is computed
  // separately here.
  LinkID curr = ComputeLinkID(base::AsBytes(unpacked->payloadJSONStr));
  TARN_RETURN_IF_ERROR(outer->AssertFields(2, unpacked->seqno, unpacked->prev, curr, type));
  unpacked->sigID = outer->sigID;
  payloadVerified = true;
  MutateCached([](ChainLink& l) { l.payloadVerified = true; });
  return {};
}

base::Error ChainLink::VerifyLink() {
  if (unpacked == nullptr) return ChainLinkError("link was never unpacked");
  switch (unpacked->sigVersion) {
    case 1:
      TARN_RETURN_IF_ERROR(verifyHashV1());
      return verifyPayloadV1();
    case 2:
      TARN_RETURN_IF_ERROR(verifyHashV2());
      // A stubbed link succeeds on its hash alone, and payloadVerified is not set.
      if (IsStubbed()) return {};
      return verifyPayloadV2();
    default:
      return ChainLinkError(base::Format("unexpected signature version: %d", unpacked->sigVersion));
  }
}

}  // namespace libob
