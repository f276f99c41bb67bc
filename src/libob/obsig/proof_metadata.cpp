/*
 * Builds the JSON payload of a sig chain link and signs it. ProofMetadata::ToJSON settles signer,
 * position and times, lets KeySection::ToJSON describe the signing key and merkleRootInfo supply a
 * root, and nests both in the body. A caller can extend that body with fields of its link type
 * before handing the payload to SignJSON. Link ID and signature cover the same marshalled text, so
 * a payload changed afterwards has to be signed again.
 */
#include "libob/obsig/proof_metadata.h"

#include "base/nullable.h"
#include "libob/apiengine/internal_engine.h"
#include "libob/globals/global_context.h"
#include "libob/loaduser/user_standard.h"
#include "libob/merkle/merkle_client.h"
#include "libob/merkle/merkle_root.h"
#include "libob/pgp/fingerprint/fingerprint.h"
#include "libob/pgp/key_bundle.h"
#include "libob/tables/version.h"

namespace libob {
namespace {

using W = jsonw::Wrapper;

base::Error Put(W& obj, std::string_view key, const W& value) { return obj.SetKey(key, value); }

// Yields a string for whatever KID it gets; optional KIDs are left out by testing Exists() before
// the call.
W KIDOrNil(const oxbeam1::KID& kid) { return W::NewString(kid.String()); }

}  // namespace

// Unset optional parts are omitted, not written as null, so a section with just a non-PGP key
// comes out as {"kid":"..."}.
base::Result<W> KeySection::ToJSON() const {
  W ret = W::NewDictionary();
  if (!Key) return base::Errorf("key section without a key");
  TARN_RETURN_IF_ERROR(Put(ret, "kid", KIDOrNil(Key->GetKID())));
  if (EldestKID.Exists()) TARN_RETURN_IF_ERROR(Put(ret, "eldest_kid", KIDOrNil(EldestKID)));
  if (ParentKID.Exists()) TARN_RETURN_IF_ERROR(Put(ret, "parent_kid", KIDOrNil(ParentKID)));
  // An empty RevSig still writes the field, as null, which keeps "expected but not filled in"
  // distinct from a section with HasRevSig false.
  if (HasRevSig) TARN_RETURN_IF_ERROR(Put(ret, "reverse_sig", RevSig.empty() ? W::NewNil() : W::NewString(RevSig)));
  if (SigningUser) {
    TARN_RETURN_IF_ERROR(Put(ret, "host", W::NewString(std::string(MakerDomain))));
    TARN_RETURN_IF_ERROR(Put(ret, "uid", W::NewString(SigningUser->uid.String())));
    TARN_RETURN_IF_ERROR(Put(ret, "username", W::NewString(SigningUser->username)));
  }
  if (PerUserKeyGeneration != 0) TARN_RETURN_IF_ERROR(Put(ret, "generation", W::NewInt64(PerUserKeyGeneration)));
  // The cast gives null for other key types, so they get no PGP fields and IncludePGPHash has no
  // effect on them.
  if (const auto* bundle = dynamic_cast<const PGPKeyBundle*>(Key.get())) {
    std::optional<PGPFingerprint> fp = bundle->GetFingerprintP();
    if (fp) {
      TARN_RETURN_IF_ERROR(Put(ret, "fingerprint", W::NewString(fp->String())));
      TARN_RETURN_IF_ERROR(Put(ret, "key_id", W::NewString(ToKeyID(*fp))));
    }
    if (IncludePGPHash) {
      base::Result<std::string> hash = bundle->FullHash();
      if (!hash.ok()) return hash.error();
      TARN_RETURN_IF_ERROR(Put(ret, "full_hash", W::NewString(*hash)));
    }
  }
  return ret;
}

W clientInfo(GlobalContext&) {
  W ret = W::NewDictionary();
  (void)Put(ret, "name", W::NewString(std::string(kClientName)));
  (void)Put(ret, "version", W::NewString(std::string(Version)));
  return ret;
}

// A root set on the metadata wins over the context's client. If that root can't be converted the
// result is none, with no second try through the client. Failures are not reported: ToJSON then
// leaves "merkle_root" out.
std::optional<W> ProofMetadata::merkleRootInfo(GlobalContext& g) const {
  if (MerkleRoot != nullptr) {
    base::Result<W> sig = MerkleRoot->ToSigJSON();
    if (sig.ok()) return *sig;
    return std::nullopt;
  }
  auto client = std::dynamic_pointer_cast<MerkleClientStandard>(g.GetMerkleClient());
  if (!client) return std::nullopt;
  base::Result<std::optional<W>> last = client->LastRootToSigJSON();
  if (!last.ok()) return std::nullopt;
  return *last;
}

base::Result<W> ProofMetadata::ToJSON(GlobalContext& g) const {
  std::optional<UserBasic> signer = SigningUser;
  if (!signer && Me != nullptr) signer = UserBasic{.uid = Me->GetUID(), .username = Me->GetName()};

  oxbeam1::Seqno seqno = Seqno;
  W prev = W::NewNil();
  // Above 1 the caller must supply the previous link. Exactly 1 keeps prev null even if PrevLinkID
  // is set. Zero or less means "append": with a last known seqno of 7 the link becomes 8 and names
  // link 7 as prev, while an empty or unloaded chain gives 1 and null.
  if (seqno > 1) {
    if (PrevLinkID.IsNil()) return base::Errorf("can't have a seqno > 1 without a prev value");
    prev = W::NewString(PrevLinkID.String());
  } else if (seqno <= 0) {
    seqno = 1;
    if (Me != nullptr && Me->sigChainMem) {
      LinkID last = Me->sigChainMem->GetLastKnownID();
      if (!last.IsNil()) {
        seqno = Me->sigChainMem->GetLastKnownSeqno() + 1;
        prev = W::NewString(last.String());
      }
    }
  }
  // Zero means unset for both fields, so neither can be requested as a literal 0.
  const int64_t ctime = CreationTime != 0 ? CreationTime : g.Clock().Now().Unix();
  const int expire_in = ExpireIn != 0 ? ExpireIn : kDefaultExpireIn;

  W ret = W::NewDictionary();
  TARN_RETURN_IF_ERROR(Put(ret, "tag", W::NewString("signature")));
  TARN_RETURN_IF_ERROR(Put(ret, "ctime", W::NewInt64(ctime)));
  TARN_RETURN_IF_ERROR(Put(ret, "expire_in", W::NewInt64(expire_in)));
  TARN_RETURN_IF_ERROR(Put(ret, "seqno", W::NewInt64(static_cast<int64_t>(seqno))));
  TARN_RETURN_IF_ERROR(Put(ret, "prev", prev));

  // An explicit Eldest goes before the user's own. With neither, the KID stays empty and the
  // section omits "eldest_kid". A missing SigningKey surfaces as the section's error.
  KeySection section{.Key = SigningKey,
                     .EldestKID = Eldest.Exists() || Me == nullptr ? Eldest : Me->GetEldestKID(),
                     .SigningUser = signer,
                     .IncludePGPHash = IncludePGPHash};
  base::Result<W> key = section.ToJSON();
  if (!key.ok()) return key.error();
  W body = W::NewDictionary();
  TARN_RETURN_IF_ERROR(Put(body, "version", W::NewInt64(SigVersion != 0 ? SigVersion : 1)));
  TARN_RETURN_IF_ERROR(Put(body, "type", W::NewString(LinkType)));
  TARN_RETURN_IF_ERROR(Put(body, "key", *key));
  if (std::optional<W> root = merkleRootInfo(g)) TARN_RETURN_IF_ERROR(Put(body, "merkle_root", *root));
  TARN_RETURN_IF_ERROR(Put(ret, "body", body));
  TARN_RETURN_IF_ERROR(Put(ret, "client", clientInfo(g)));
  // Types 0 and 1 leave the field out; 3, for example, is written.
  if (SeqType != 0 && SeqType != 1) TARN_RETURN_IF_ERROR(Put(ret, "seq_type", W::NewInt64(SeqType)));
  return ret;
}

base::Result<SignedJSON> SignJSON(const W& payload, const GenericKey& key, LinkID* partial) {
  base::Result<std::string> text = payload.Marshal();
  if (!text.ok()) return text.error();
  SignedJSON out;
  out.linkID = ComputeLinkID(base::AsBytes(*text));
  // Filled before signing, so it survives a signing failure; a marshalling failure returns earlier
  // and leaves it untouched.
  if (partial != nullptr) *partial = out.linkID;
  base::Result<SignedString> signed_text = key.SignToString(base::AsBytes(*text));
  if (!signed_text.ok()) return signed_text.error();
  out.sig = std::move(signed_text->sig);
  out.id = signed_text->id;
  return out;
}

}  // namespace libob
