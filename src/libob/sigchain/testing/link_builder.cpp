/*
 * Turns a LinkSpec into a signed server record, and strings such records into chains. BuildLink
 * fills in the payload JSON, signs either that text or an outer link that holds its hash, and
 * keeps every intermediate form in BuiltLink so a test can compare or alter it. BuildChain feeds
 * each link's id into the next link's prev. Failures go to base::Fatal, so callers get plain
 * values and no results to check.
 */
#include "libob/sigchain/testing/link_builder.h"

#include <array>

#include "base/fatal.h"
#include "codec/base64.h"
#include "libob/sigchain/chain_link_v2.h"
#include "libob/users/uid.h"

namespace libob::testing {
namespace {

void Set(jsonw::Wrapper& w, std::string_view path, const jsonw::Wrapper& value) {
  if (base::Error err = w.SetValueAtPath(path, value)) base::Fatal("test link: " + err.Message());
}

template <typename T>
T Must(base::Result<T> r) {
  if (!r.ok()) base::Fatal("test link: " + r.error().Message());
  return std::move(*r);
}

}  // namespace

// The secret is 32 copies of the seed, so the same seed gives the same key pair and KID on each
// run; seeds 1 and 2 give two distinct signers.
NaclSigningKeyPair TestSigner(uint8_t seed) {
  std::array<uint8_t, 32> secret{};
  secret.fill(seed);
  return MakeNaclSigningKeyPairFromSecret(secret);
}

BuiltLink BuildLink(const GenericKey& signer, const LinkSpec& spec) {
  using W = jsonw::Wrapper;
  W payload = W::NewDictionary();
  Set(payload, "body.key.username", W::NewString(spec.username));
  Set(payload, "body.key.uid",
      W::NewString(spec.uid.empty() ? UsernameToUID(spec.username).String() : spec.uid));
  if (spec.payload_kid) Set(payload, "body.key.kid", W::NewString(signer.GetKID().String()));
  if (spec.fingerprint) Set(payload, "body.key.fingerprint", W::NewString(*spec.fingerprint));
  Set(payload, "body.type", W::NewString(spec.type));
  Set(payload, "body.version", W::NewInt64(spec.sig_version));
  if (spec.revoke_sig_id) Set(payload, "body.revoke.sig_id", W::NewString(*spec.revoke_sig_id));
  if (spec.merkle_root_seqno) Set(payload, "body.merkle_root.seqno", W::NewInt64(*spec.merkle_root_seqno));
  if (spec.merkle_root_hash) Set(payload, "body.merkle_root.hash_meta", W::NewString(*spec.merkle_root_hash));
  Set(payload, "ctime", W::NewInt64(spec.ctime));
  Set(payload, "expire_in", W::NewInt64(spec.expire_in));
  // A nil prev, as on the first link of a chain, is written as JSON null and not as a hash string.
  Set(payload, "prev", spec.prev.IsNil() ? W::NewNil() : W::NewString(spec.prev.String()));
  Set(payload, "seqno", W::NewInt64(spec.seqno));
  // Runs after the fixed fields so that an extra value can replace one of them, and before the
  // reverse signature so that the signature covers it.
  for (const auto& [path, value] : spec.extra) Set(payload, path, value);
  if (spec.reverse_signer) {
    // The null must be in place before marshalling, because the verifier nulls the same path
    // before it compares. The main signature further down then covers the payload with the reverse
    // signature filled in.
    Set(payload, spec.reverse_sig_path, W::NewNil());
    std::string unsigned_text = Must(payload.Marshal());
    SignedString reverse = Must(spec.reverse_signer->SignToString(base::AsBytes(unsigned_text)));
    Set(payload, spec.reverse_sig_path, W::NewString(reverse.sig));
  }

  BuiltLink out;
  out.payload = Must(payload.Marshal());
  SignedString signed_text;
  if (spec.sig_version == 2) {
    // The outer link binds the payload through Curr, its hash, so signing the outer link alone is
    // enough. value_or evaluates its argument even when outer_type is set, so spec.type must have
    // a format 2 counterpart either way.
    OuterLinkV2 outer{.Version = 2,
                      .Seqno = spec.outer_seqno.value_or(spec.seqno),
                      .Prev = spec.prev,
                      .Curr = ComputeLinkID(base::AsBytes(out.payload)),
                      .LinkType = spec.outer_type.value_or(
                          SigchainV2TypeFromV1TypeAndRevocations(spec.type, spec.revoke_sig_id.has_value()).value())};
    out.outer = Must(outer.Encode());
    out.signed_bytes = out.outer;
    out.id = ComputeLinkID(out.outer);
  } else {
    // The optional newline goes into the signed bytes only; the id and payload_json stay those of
    // the bare payload.
    out.signed_bytes = base::Bytes::FromString(out.payload + (spec.sign_trailing_newline ? "\n" : ""));
    out.id = ComputeLinkID(base::AsBytes(out.payload));
  }
  signed_text = Must(signer.SignToString(out.signed_bytes.span()));
  out.sig_id = signed_text.id;

  out.record = W::NewDictionary();
  // In format 2 this is the hash of the outer link, not of the payload_json stored next to it.
  Set(out.record, "payload_hash", W::NewString(out.id.String()));
  Set(out.record, "payload_json", W::NewString(out.payload));
  Set(out.record, "sig", W::NewString(signed_text.sig));
  Set(out.record, "sig_id", W::NewString(signed_text.id.String()));
  if (spec.sig_version != 1) Set(out.record, "sig_version", W::NewInt64(spec.sig_version));
  if (spec.server_kid) Set(out.record, "kid", W::NewString(*spec.server_kid));
  if (spec.proof_text_full) Set(out.record, "proof_text_full", W::NewString(*spec.proof_text_full));
  return out;
}

std::vector<BuiltLink> BuildChain(const NaclSigningKeyPair& signer, int n, const std::string& username) {
  LinkSpec base;
  base.username = username;
  return BuildChain(signer, n, base);
}

// The type, seqno and prev of `base` are overwritten. With n = 3 the links are eldest (seqno 1,
// nil prev), then two web_service_binding links with seqno 2 and 3, whose prev is the id of the
// link before. An n of 0 gives an empty chain.
std::vector<BuiltLink> BuildChain(const GenericKey& signer, int n, const LinkSpec& base) {
  std::vector<BuiltLink> out;
  LinkID prev;
  for (int i = 1; i <= n; i++) {
    LinkSpec spec = base;
    spec.type = i == 1 ? "eldest" : "web_service_binding";
    spec.seqno = i;
    spec.prev = prev;
    if (i > 1) spec.extra.clear();
    out.push_back(BuildLink(signer, spec));
    prev = out.back().id;
  }
  return out;
}

// Gives a bare member without the enclosing braces, so the caller can add others around it; no
// links give "sigs":[].
std::string SigsMembers(const std::vector<BuiltLink>& links) {
  std::string sigs;
  for (const BuiltLink& l : links) sigs += (sigs.empty() ? "" : ",") + Must(l.record.Marshal());
  return "\"sigs\":[" + sigs + "]";
}

// Needs a format 2 link, since BuildLink leaves `outer` empty for the other format.
jsonw::Wrapper StubbedRecord(const BuiltLink& link) {
  jsonw::Wrapper record = jsonw::Wrapper::NewDictionary();
  Set(record, "s2", jsonw::Wrapper::NewString(codec::Base64Encode(link.outer)));
  return record;
}

}  // namespace libob::testing
