/*
 * Builds the unsigned JSON payloads for a user's new signature chain links. Each proof builder
 * gets a Draft from Start, which has ProofMetadata produce the envelope, fills a section in the
 * draft's body and has Finish join the two again. A failing step normally ends the builder with
 * its error; tracking and authentication can also hand back an incomplete payload. Signing is left
 * to the caller.
 */
#include "libob/obsig/link_builders.h"

#include "libob/identify/identify_outcome.h"
#include "libob/loaduser/user_standard.h"
#include "libob/naclwrap/skb_body.h"
#include "libob/obsig/proof_metadata.h"
#include "libob/obsig/tracking_statement.h"
#include "libob/services/service_type.h"
#include "libob/users/device.h"
#include "libob/util/random.h"
#include "protocol/oxbeam1/encoding.h"

namespace libob {
namespace {

using W = jsonw::Wrapper;

// The envelope of a link by `me`, and its body to add the section to.
struct Draft {
  W payload;
  W body;
  // Puts the body back with its new section.
  base::Result<W> Finish() {
    // Sections are written to `body`, so the builders end with this step. It makes the result
    // independent of whether AtKey gave a view into the payload or a copy.
    TARN_RETURN_IF_ERROR(payload.SetKey("body", body));
    return payload;
  }
};

base::Result<Draft> Start(const UserStandard& me, ProofMetadata meta) {
  // `meta` is taken by value, so the signer can be filled in here without touching the caller's
  // copy.
  meta.Me = &me;
  TARN_ASSIGN_OR_RETURN(W payload, meta.ToJSON(me.G()));
  return Draft{.payload = payload, .body = payload.AtKey("body")};
}

// Link types that carry no Merkle root leave `root` null. The pointer is only borrowed and has to
// stay valid until Start has run.
ProofMetadata Meta(std::string type, const SigningKeyPtr& key, const MerkleRoot* root = nullptr) {
  return ProofMetadata{.LinkType = std::move(type), .SigningKey = key, .MerkleRoot = root};
}

W Strings(const std::vector<std::string>& items) {
  W out = W::NewArray(items.size());
  // The array is created with its full size and the index stays below it, so the result is
  // dropped. Two items give a two-element array, and an empty list gives [].
  for (size_t i = 0; i < items.size(); ++i) (void)out.SetIndex(static_cast<int>(i), W::NewString(items[i]));
  return out;
}

}  // namespace

// Holds the name alone, while the tracking statement's basics can also carry version fields.
W ToUntrackingStatementBasics(const UserStandard& u) {
  W basics = W::NewDictionary();
  (void)basics.SetKey("username", W::NewString(u.GetName()));
  return basics;
}

// Changes `body` in place. For bob it gains "untrack" with {"basics": {"username": "bob"}, "id":
// bob's UID}.
void ToUntrackingStatement(const UserStandard& u, W& body) {
  W untrack = W::NewDictionary();
  (void)untrack.SetKey("basics", ToUntrackingStatementBasics(u));
  (void)untrack.SetKey("id", W::NewString(u.GetUID().String()));
  (void)body.SetKey("untrack", untrack);
}

base::Result<W> TrackingProofFor(const UserStandard& me, const SigningKeyPtr& key, const UserStandard& tracked,
                                 const W& remote_proofs) {
  TARN_ASSIGN_OR_RETURN(Draft d, Start(me, Meta("track", key)));
  // The error is kept and not returned yet, because Finish still has to run for the payload that
  // goes back with it.
  base::Error statement = ToTrackingStatement(tracked, d.body, remote_proofs);
  TARN_ASSIGN_OR_RETURN(W payload, d.Finish());
  // The result carries both the payload and the error, so a caller can use the one while seeing
  // the other.
  if (statement) return base::Result<W>(payload, statement);
  return payload;
}

base::Result<std::string> TrackStatementJSON(const UserStandard& me, const UserStandard& tracked,
                                             const IdentifyOutcome& outcome) {
  // The key is needed only for the envelope, as nothing is signed here.
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<GenericKey> key, me.SigningKeyPub());
  base::Result<W> statement = TrackingProofFor(me, key, tracked, outcome.TrackingStatement());
  // A failed statement gives no text at all: the payload that TrackingProofFor returns beside its
  // error is dropped.
  if (!statement.ok()) return statement.error();
  return statement->Marshal();
}

base::Result<W> UntrackingProofFor(const UserStandard& me, const SigningKeyPtr& key, const UserStandard& untracked) {
  TARN_ASSIGN_OR_RETURN(Draft d, Start(me, Meta("untrack", key)));
  ToUntrackingStatement(untracked, d.body);
  return d.Finish();
}

base::Result<W> ServiceProof(const UserStandard& me, const SigningKeyPtr& key, const ServiceType& type,
                             std::string_view remote_name) {
  TARN_ASSIGN_OR_RETURN(Draft d, Start(me, Meta("web_service_binding", key)));
  TARN_RETURN_IF_ERROR(d.body.SetKey("service", type.ToServiceJSON(remote_name)));
  return d.Finish();
}

base::Result<W> AuthenticationProof(const UserStandard& me, const SigningKeyPtr& key, std::string_view session,
                                    int expire_in, W* partial) {
  ProofMetadata meta = Meta("auth", key);
  // Set on the metadata before Start, since the expiry belongs to the envelope: it ends up as
  // "expire_in" beside "body", not in the "auth" section.
  meta.ExpireIn = expire_in;
  TARN_ASSIGN_OR_RETURN(Draft d, Start(me, meta));
  // 16 random bytes become a nonce of 32 hex digits.
  base::Result<base::Bytes> nonce = RandBytes(16);
  if (!nonce.ok()) {
    // `partial` is written on this path only, and holds the envelope before any "auth" section is
    // added.
    if (partial != nullptr) *partial = d.payload;
    return nonce.error();
  }
  W auth = W::NewDictionary();
  TARN_RETURN_IF_ERROR(auth.SetKey("nonce", W::NewString(oxbeam1::HexEncode(*nonce))));
  TARN_RETURN_IF_ERROR(auth.SetKey("session", W::NewString(std::string(session))));
  TARN_RETURN_IF_ERROR(d.body.SetKey("auth", auth));
  return d.Finish();
}

base::Result<W> RevokeKeysProof(const UserStandard& me, const SigningKeyPtr& key,
                                const std::vector<oxbeam1::KID>& kids, const oxbeam1::DeviceID& device_id,
                                const MerkleRoot* root) {
  TARN_ASSIGN_OR_RETURN(Draft d, Start(me, Meta("revoke", key, root)));
  std::vector<std::string> texts;
  for (const oxbeam1::KID& kid : kids) texts.push_back(kid.String());
  W revoke = W::NewDictionary();
  // An empty `kids` still writes the key, as [], so a link may revoke just a device.
  TARN_RETURN_IF_ERROR(revoke.SetKey("kids", Strings(texts)));
  if (device_id.Exists()) {
    // The device is looked up among those of `me`. An unknown id ends the build here, before
    // "revoke" is added to the body.
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<Device> device, me.GetDevice(device_id));
    W dev = W::NewDictionary();
    TARN_RETURN_IF_ERROR(dev.SetKey("id", W::NewString(device_id.String())));
    TARN_RETURN_IF_ERROR(dev.SetKey("type", W::NewString(device->Type)));
    // The status is always the revoked constant, whatever the device's present status; only the
    // type is taken from its record.
    TARN_RETURN_IF_ERROR(dev.SetKey("status", W::NewInt64(kDeviceStatusRevoked)));
    TARN_RETURN_IF_ERROR(revoke.SetKey("device", dev));
  }
  TARN_RETURN_IF_ERROR(d.body.SetKey("revoke", revoke));
  return d.Finish();
}

// Uses the same "revoke" link type as RevokeKeysProof; the key "sig_ids" in place of "kids" tells
// the two apart.
base::Result<W> RevokeSigsProof(const UserStandard& me, const SigningKeyPtr& key,
                                const std::vector<oxbeam1::SigID>& sig_ids, const MerkleRoot* root) {
  TARN_ASSIGN_OR_RETURN(Draft d, Start(me, Meta("revoke", key, root)));
  std::vector<std::string> texts;
  for (const oxbeam1::SigID& id : sig_ids) texts.push_back(id.String());
  W revoke = W::NewDictionary();
  TARN_RETURN_IF_ERROR(revoke.SetKey("sig_ids", Strings(texts)));
  TARN_RETURN_IF_ERROR(d.body.SetKey("revoke", revoke));
  return d.Finish();
}

base::Result<W> CryptocurrencySig(const UserStandard& me, const SigningKeyPtr& key, std::string_view address,
                                  CryptocurrencyType type, const oxbeam1::SigID& revoke, const MerkleRoot* root) {
  TARN_ASSIGN_OR_RETURN(Draft d, Start(me, Meta("cryptocurrency", key, root)));
  W section = W::NewDictionary();
  TARN_RETURN_IF_ERROR(section.SetKey("address", W::NewString(std::string(address))));
  TARN_RETURN_IF_ERROR(section.SetKey("type", W::NewString(String(type))));
  TARN_RETURN_IF_ERROR(d.body.SetKey("cryptocurrency", section));
  if (revoke.Exists()) {
    W r = W::NewDictionary();
    TARN_RETURN_IF_ERROR(r.SetKey("sig_id", W::NewString(revoke.String())));
    // Goes beside "cryptocurrency" and not inside it, so one link can both announce an address and
    // revoke an earlier signature.
    TARN_RETURN_IF_ERROR(d.body.SetKey("revoke", r));
  }
  return d.Finish();
}

base::Result<W> UpdatePassphraseProof(const UserStandard& me, const SigningKeyPtr& key, std::string_view pwh,
                                      int64_t generation, const oxbeam1::KID& pdpka5_kid) {
  TARN_ASSIGN_OR_RETURN(Draft d, Start(me, Meta("update_passphrase_hash", key)));
  W section = W::NewDictionary();
  // `pwh` is written as given; no hashing is done here.
  TARN_RETURN_IF_ERROR(section.SetKey("hash", W::NewString(std::string(pwh))));
  TARN_RETURN_IF_ERROR(section.SetKey("pdpka5_kid", W::NewString(pdpka5_kid.String())));
  // The version is a constant and not a parameter, so a change to it alters each new link of this
  // type.
  TARN_RETURN_IF_ERROR(section.SetKey("version", W::NewInt64(kSKBEncryptionMorwick)));
  TARN_RETURN_IF_ERROR(section.SetKey("passphrase_generation", W::NewInt64(generation)));
  TARN_RETURN_IF_ERROR(d.body.SetKey("update_passphrase_hash", section));
  return d.Finish();
}

base::Result<W> UpdateEmailProof(const UserStandard& me, const SigningKeyPtr& key, std::string_view email) {
  TARN_ASSIGN_OR_RETURN(Draft d, Start(me, Meta("update_settings", key)));
  W section = W::NewDictionary();
  TARN_RETURN_IF_ERROR(section.SetKey("email", W::NewString(std::string(email))));
  TARN_RETURN_IF_ERROR(d.body.SetKey("update_settings", section));
  return d.Finish();
}

}  // namespace libob
