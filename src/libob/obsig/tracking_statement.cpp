/*
 * Assembles the statement about a tracked user from one builder per part. ToTrackingStatement
 * passes the same error to the builders that accept one, so the first failure is kept while the
 * rest still run, and it changes the caller's body only after all are done without error. Missing
 * data is either left out or, for the chain tail, written as null.
 */
#include "libob/obsig/tracking_statement.h"

#include <memory>
#include <optional>

#include "base/format.h"
#include "libob/keyfamily/computed_key_family.h"
#include "libob/keyfamily/key_family.h"
#include "libob/loaduser/user_standard.h"

namespace libob {
namespace {

using W = jsonw::Wrapper;

// Keys set on a fresh dictionary cannot fail.
void PutKey(W& obj, const char* key, W value) { (void)obj.SetKey(key, std::move(value)); }

// Keeps the first failure of the statement's parts.
void Keep(base::Error* err, base::Error e) {
  // A null err drops the failure, so a part can be built without collecting its error.
  if (err != nullptr && !*err) *err = std::move(e);
}

}  // namespace

// On failure the returned dictionary is empty, so check err before using it.
W ToTrackingStatementKey(const UserStandard& u, base::Error* err) {
  W key = W::NewDictionary();
  if (!u.HasActiveKey()) {
    Keep(err, base::NewError(base::Format("User %s doesn't have an active key", u.GetName())));
    return key;
  }
  const oxbeam1::KID& eldest = u.GetEldestKID();
  PutKey(key, "kid", W::NewString(eldest.String()));
  if (const std::shared_ptr<KeyFamily>& kf = u.GetKeyFamily()) {
    // An eldest key with no entry in the map gets just its "kid".
    auto it = kf->kid2pgp.find(eldest);
    if (it != kf->kid2pgp.end()) PutKey(key, "key_fingerprint", W::NewString(it->second.String()));
  }
  return key;
}

// No computed key family and no active PGP key both give none, so "pgp_keys" is omitted and never
// an empty array.
std::optional<W> ToTrackingStatementPGPKeys(const UserStandard& u, base::Error* err) {
  (void)err;  // reading the keys cannot fail; the parameter keeps the parts alike
  std::shared_ptr<ComputedKeyFamilyStandard> ckf = u.GetComputedKeyFamilyStandard();
  if (ckf == nullptr) return std::nullopt;
  std::vector<std::shared_ptr<GenericKey>> keys = ckf->GetActivePGPKeys(true);
  if (keys.empty()) return std::nullopt;
  // Sized up front, so each index set in the loop lies within the array.
  W out = W::NewArray(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    W entry = W::NewDictionary();
    PutKey(entry, "kid", W::NewString(keys[i]->GetKID().String()));
    if (std::optional<PGPFingerprint> fp = keys[i]->GetFingerprintP()) {
      PutKey(entry, "key_fingerprint", W::NewString(fp->String()));
    }
    (void)out.SetIndex(static_cast<int>(i), entry);
  }
  return out;
}

W ToTrackingStatementBasics(const UserStandard& u, base::Error* err) {
  (void)err;  // as above
  W basics = W::NewDictionary();
  PutKey(basics, "username", W::NewString(u.GetName()));
  // Copied under the same names; a missing or non-integer value is skipped without an error.
  for (const char* key : {"last_id_change", "id_version"}) {
    base::Result<int64_t> v = u.basics.AtKey(key).GetInt64();
    if (v.ok()) PutKey(basics, key, W::NewInt64(*v));
  }
  return basics;
}

// Null, not omission, marks a missing tail: the statement has a "seq_tail" field either way.
W ToTrackingStatementSeqTail(const UserStandard& u) {
  std::optional<MerkleTriple> tail = u.GetPublicChainTail();
  if (!tail) return W::NewNil();
  W out = W::NewDictionary();
  PutKey(out, "sig_id", W::NewString(tail->SigID.String()));
  PutKey(out, "seqno", W::NewInt64(tail->Seqno));
  PutKey(out, "payload_hash", W::NewString(tail->LinkID.String()));
  return out;
}

base::Error ToTrackingStatement(const UserStandard& u, W& body, const W& remote_proofs) {
  base::Error err;
  W track = W::NewDictionary();
  // A user without an active key gets a statement with no "key" field. The builder that would
  // report the error is not called, so the statement still succeeds.
  if (u.HasActiveKey()) PutKey(track, "key", ToTrackingStatementKey(u, &err));
  if (std::optional<W> pgp = ToTrackingStatementPGPKeys(u, &err)) PutKey(track, "pgp_keys", *pgp);
  PutKey(track, "seq_tail", ToTrackingStatementSeqTail(u));
  PutKey(track, "basics", ToTrackingStatementBasics(u, &err));
  PutKey(track, "id", W::NewString(u.GetUID().String()));
  PutKey(track, "remote_proofs", remote_proofs);
  // Returning here leaves the body untouched, with no partly filled "track".
  if (err) return err;
  return body.SetKey("track", track);
}

}  // namespace libob
