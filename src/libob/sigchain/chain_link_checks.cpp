// The signature, name and merkle-tail checks of a chain link, and the cache
// of its signature check.
#include "base/format.h"
#include "libob/errors/identify_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/errors/sig_errors.h"
#include "libob/keyfamily/computed_key_family.h"
#include "libob/naclwrap/key_ids.h"
#include "libob/sigchain/chain_link.h"
#include "logger/logger.h"

namespace libob {

// Picks the bytes that the signature covers: the text from fixedPayload for format 1, the raw
// outer link for format 2. The link must have been unpacked, which VerifySigWithKeyFamily tests
// before it calls this.
base::Result<base::Bytes> ChainLink::getSigPayload() const {
  if (IsStubbed()) return ChainLinkError("Cannot verify sig with nil outer link v2");
  switch (unpacked->sigVersion) {
    case 1:
      return fixedPayload();
    case 2:
      if (unpacked->outerLinkV2 == nullptr) return ChainLinkError("Cannot verify sig with nil outer link v2");
      return unpacked->outerLinkV2->raw;
    default:
      return ChainLinkError(base::Format("unexpected signature version: %d", unpacked->sigVersion));
  }
}

// Settles which KID the signature is checked against. The unpacked KID wins, the record's "kid"
// fills in when there is none, and the two are compared only when both exist. Whether the key was
// active is left to the caller.
base::Result<oxbeam1::KID> ChainLink::checkServerSignatureMetadata(const ComputedKeyFamilyStandard& ckf) const {
  oxbeam1::KID server_kid;
  if (jsonw::Wrapper k = packed.AtKey("kid"); !k.GetDataOrNil().IsNull()) {
    TARN_ASSIGN_OR_RETURN(server_kid, libob::GetKID(k));
  }
  const oxbeam1::KID& link_kid = unpacked->kid;
  if (link_kid.Exists() && server_kid.Exists() && link_kid != server_kid) {
    return ChainLinkKIDMismatchError(
        base::Format("Payload KID (%s) doesn't match server KID (%s).", link_kid, server_kid));
  }
  oxbeam1::KID kid = link_kid.Exists() ? link_kid : server_kid;
  if (kid.IsNil()) return ChainLinkError("cannot verify signature without a KID");
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<GenericKey> key, ckf.FindKeyWithKIDUnsafe(kid));
  if (unpacked->pgpFingerprint) {
    // A key without a fingerprint counts as an empty string, so a payload that names one fails
    // with "server key ()" in the message.
    std::optional<PGPFingerprint> key_fp = key->GetFingerprintP();
    std::string want = unpacked->pgpFingerprint->String(), have = key_fp ? key_fp->String() : "";
    if (want != have) {
      return ChainLinkFingerprintMismatchError(
          base::Format("Payload fingerprint (%s) did not match server key (%s).", want, have));
    }
  }
  return kid;
}

base::Error ChainLink::VerifySigWithKeyFamily(const base::Context& ctx, const std::shared_ptr<KeyFamily>& kf,
                                              const std::shared_ptr<ComputedKeyInfos>& infos) {
  if (unpacked == nullptr) return ChainLinkError("link was never unpacked");
  if (IsStubbed()) return ChainLinkError("cannot verify signature -- none available; is this a stubbed out link?");
  ComputedKeyFamilyStandard ckf(&G(), kf, infos);
  TARN_ASSIGN_OR_RETURN(oxbeam1::KID kid, checkServerSignatureMetadata(ckf));
  // The key has to be active at the link's own ctime, not at the present time. A key whose ETime
  // is ctime - 1 is refused as expired.
  TARN_ASSIGN_OR_RETURN(KeyAndInfo found, ckf.FindActiveSibkeyAtTime(kid, base::Time::FromUnix(unpacked->ctime)));
  TARN_RETURN_IF_ERROR(VerifyLink());
  TARN_ASSIGN_OR_RETURN(base::Bytes signed_bytes, getSigPayload());
  base::Result<oxbeam1::SigID> sig_id = found.key->VerifyString(ctx, unpacked->sig, signed_bytes);
  if (!sig_id.ok()) return BadSigError(sig_id.error().Message());
  // Written only once the signature has verified; sigVerified and cki are left for
  // PutSigCheckCache.
  unpacked->sigID = *sig_id;
  return {};
}

base::Error ChainLink::CheckNameAndID(const NormalizedUsername& name, const oxbeam1::UID& uid) const {
  if (unpacked == nullptr || IsStubbed()) return {};
  if (unpacked->uid != uid) {
    return UIDMismatchError(base::Format("UID mismatch %s != %s in Link %s", unpacked->uid, uid, id.String()));
  }
  // Normalizing the payload's name lets "Alice" match alice, while the error keeps the payload's
  // spelling.
  if (NewNormalizedUsername(unpacked->username).String() != name.String()) {
    return BadUsernameError(
        base::Format("Username mismatch %s != %s in Link %s", unpacked->username, name.String(), id.String()));
  }
  return {};
}

// False means that the triple is absent or for another seqno. On a matching seqno the value is
// true even when the IDs differ, and an error then comes with it, so callers have to look at both.
base::Result<bool> ChainLink::checkAgainstMerkleTree(const std::optional<MerkleTriple>& triple) const {
  if (IsStubbed()) return ChainLinkError("cannot check stubbed link against the merkle tree");
  if (!triple || triple->Seqno != GetSeqno()) return false;
  G().GetLog()->Debug("Found chain tail advertised in Merkle tree @%d", triple->Seqno);
  if (!triple->LinkID.Eq(id)) {
    return base::Result<bool>(true, base::Errorf("Bad chain ID at seqno=%d", triple->Seqno));
  }
  return true;
}

// Setting dirty makes the next Store write the record again. The cached copy receives the key
// infos but not sigVerified, so GetSigCheckCache on that copy stays null unless its flag was
// already set.
void ChainLink::PutSigCheckCache(std::shared_ptr<ComputedKeyInfos> infos) {
  G().GetLog()->Debug("Caching SigCheck for link %s (version: %d)", id.String(), infos ? infos->Version : 0);
  sigVerified = true;
  dirty = true;
  cki = infos;
  MutateCached([infos](ChainLink& l) { l.cki = infos; });
}

}  // namespace libob
