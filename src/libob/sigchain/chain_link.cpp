/*
 * Turns sigchain link records into ChainLink objects and back. Records come from the server or the
 * local database through the two import functions; Unpack reads a record into `unpacked`, and
 * Store verifies a link, packs it again and writes it under its link ID. A record with an "s2"
 * member is a stub: it has the outer link but no payload, so many getters test for that and return
 * an empty value. Links read from the database also enter the link cache, as copies without
 * context or parent.
 */
#include "libob/sigchain/chain_link.h"

#include "base/format.h"
#include "libob/errors/sig_errors.h"
#include "libob/localdb/db_key.h"
#include "libob/localdb/json_local_db.h"
#include "libob/naclwrap/key_ids.h"
#include "libob/naclwrap/sig_strings.h"
#include "libob/tables/chain_links.h"
#include "libob/users/uid.h"
#include "logger/logger.h"

namespace libob {
namespace {

// Absent members and nulls alike.
bool Absent(const jsonw::Wrapper& w) { return w.GetDataOrNil().IsNull(); }

// Here the latest error wins; in Keep below, the first one does. In unpackPayloadJSON a bad eldest
// KID thus hides a bad fingerprint, while a bad UID is reported only if nothing failed before it.
void Replace(base::Error* slot, base::Error err) {
  if (err) *slot = std::move(err);
}
void Keep(base::Error* slot, base::Error err) {
  if (err && !*slot) *slot = std::move(err);
}

}  // namespace

// Fills *unpacked, which the caller must have set to a fresh object. On an error the fields may be
// partly filled, so both callers put the earlier object back.
base::Error ChainLink::unpackPayloadJSON(const jsonw::Wrapper& payload, const std::string& text) {
  base::Error err;
  ChainLinkUnpacked& u = *unpacked;
  // Fingerprint and KIDs are optional: missing or null is skipped, but a value that is there and
  // can't be read fails the link.
  if (jsonw::Wrapper fp = payload.AtPath("body.key.fingerprint"); !Absent(fp)) {
    base::Result<std::string> hex = fp.GetString();
    base::Result<PGPFingerprint> parsed = hex.ok() ? PGPFingerprintFromHex(*hex) : base::Result<PGPFingerprint>(hex.error());
    if (parsed.ok()) {
      u.pgpFingerprint = *parsed;
    } else {
      Replace(&err, parsed.error());
    }
  }
  for (auto [path, target] : {std::pair{"body.key.kid", &u.kid}, std::pair{"body.key.eldest_kid", &u.eldestKID}}) {
    if (jsonw::Wrapper w = payload.AtPath(path); !Absent(w)) {
      base::Result<oxbeam1::KID> kid = libob::GetKID(w);
      if (kid.ok()) {
        *target = *kid;
      } else {
        Replace(&err, kid.error());
      }
    }
  }
  payload.AtPath("body.key.username").GetStringVoid(&u.username, &err);
  if (base::Result<oxbeam1::UID> uid = libob::GetUID(payload.AtPath("body.key.uid")); uid.ok()) {
    u.uid = *uid;
  } else {
    Keep(&err, uid.error());
  }
  GetLinkIDVoid(payload.AtKey("prev"), &u.prev, &err);
  payload.AtPath("body.type").GetStringVoid(&u.typ, &err);
  payload.AtKey("ctime").GetInt64Void(&u.ctime, &err);
  int64_t seqno = 0, expire_in = 0;
  payload.AtKey("seqno").GetInt64Void(&seqno, &err);
  payload.AtKey("expire_in").GetInt64Void(&expire_in, &err);
  if (err) return err;
  u.seqno = seqno;
  // expire_in is a span, not a time: ctime 1000 and expire_in 500 give etime 1500.
  u.etime = u.ctime + expire_in;
  u.payloadJSONStr = text;
  return {};
}

base::Error ChainLink::unpackStubbed(const std::string& s2) {
  TARN_ASSIGN_OR_RETURN(OuterLinkV2WithMetadata outer, DecodeStubbedOuterLinkV2(s2));
  id = outer.GetLinkID();
  auto u = std::make_shared<ChainLinkUnpacked>();
  u->prev = outer.Prev;
  u->seqno = outer.Seqno;
  u->sigVersion = outer.Version;
  // Moves `outer` away, so the ID, prev, seqno and version must be copied before this line.
  u->outerLinkV2 = std::make_shared<OuterLinkV2WithMetadata>(std::move(outer));
  u->stubbed = true;
  unpacked = std::move(u);
  return {};
}

base::Error ChainLink::Unpack(bool trusted, const oxbeam1::UID& self_uid) {
  // Handled before anything else, because a stub as Pack writes it has no sig_id or sig, which the
  // code below requires.
  if (jsonw::Wrapper s2 = packed.AtKey("s2"); !Absent(s2)) {
    TARN_ASSIGN_OR_RETURN(std::string text, s2.GetString());
    return unpackStubbed(text);
  }
  // unpackPayloadJSON writes through the member, so the new object goes in at once and the old one
  // is kept aside. A return on an error up to and including the KID checks puts it back.
  auto saved = std::move(unpacked);
  unpacked = std::make_shared<ChainLinkUnpacked>();
  ChainLinkUnpacked& u = *unpacked;
  base::Error err;
  if (base::Result<oxbeam1::SigID> sig_id = libob::GetSigID(packed.AtKey("sig_id"), true); sig_id.ok()) {
    u.sigID = *sig_id;
  } else {
    err = sig_id.error();
  }
  packed.AtKey("sig").GetStringVoid(&u.sig, &err);
  if (jsonw::Wrapper v = packed.AtKey("sig_version"); !Absent(v)) {
    base::Result<int> version = v.GetInt();
    if (!version.ok()) {
      unpacked = std::move(saved);
      return version.error();
    }
    u.sigVersion = *version;
  }
  auto fail = [&](base::Error e) {
    unpacked = std::move(saved);
    return e;
  };
  if (err) return fail(err);
  if (base::Result<int64_t> seqno = packed.AtKey("merkle_seqno").GetInt64(); seqno.ok()) {
    u.firstAppearedMerkleSeqnoUnverified = *seqno;
  }
  if (jsonw::Wrapper text = packed.AtKey("payload_json"); !Absent(text)) {
    base::Result<std::string> str = text.GetString();
    if (!str.ok()) return fail(str.error());
    base::Result<jsonw::Wrapper> payload = jsonw::Wrapper::Unmarshal(*str);
    if (!payload.ok()) return fail(payload.error());
    if (base::Error e = unpackPayloadJSON(*payload, *str)) return fail(e);
    payloadJSON = *payload;
  }
  oxbeam1::KID sig_kid;
  // In version 2 the signature holds an outer link, which names a KID of its own. For other
  // versions sig_kid stays nil and takes no part in the comparisons below.
  if (u.sigVersion == 2) {
    base::Result<OuterLinkV2WithMetadata> outer = DecodeOuterLinkV2(u.sig);
    if (!outer.ok()) return fail(outer.error());
    sig_kid = outer->kid;
    u.outerLinkV2 = std::make_shared<OuterLinkV2WithMetadata>(std::move(*outer));
  }
  oxbeam1::KID server_kid;
  if (jsonw::Wrapper k = packed.AtKey("kid"); !Absent(k)) {
    base::Result<oxbeam1::KID> kid = libob::GetKID(k);
    if (!kid.ok()) return fail(kid.error());
    server_kid = *kid;
  }
  const oxbeam1::KID& payload_kid = u.kid;
  // A nil KID agrees with everything, so all three pairs need comparing. With no payload KID,
  // server KID A and sig KID B, the first two tests pass and the third alone catches the mismatch.
  auto both = [](const oxbeam1::KID& a, const oxbeam1::KID& b) { return a.Exists() && b.Exists() && a != b; };
  if (both(payload_kid, server_kid)) {
    return fail(ChainLinkKIDMismatchError(
        base::Format("Payload KID (%s) doesn't match server KID (%s).", payload_kid, server_kid)));
  }
  if (both(payload_kid, sig_kid)) {
    return fail(ChainLinkKIDMismatchError(
        base::Format("Payload KID (%s) doesn't match sig KID (%s).", payload_kid, sig_kid)));
  }
  if (both(server_kid, sig_kid)) {
    return fail(ChainLinkKIDMismatchError(
        base::Format("Server KID (%s) doesn't match sig KID (%s).", server_kid, sig_kid)));
  }
  // A KID missing from the payload is filled from the signature, and from the server's record only
  // as a last resort.
  if (u.kid.IsNil()) u.kid = sig_kid.Exists() ? sig_kid : server_kid;
  base::Error proof_err;
  // Proof text is read just for the user's own links. The Exists test keeps a link without a UID
  // from matching a nil self_uid.
  if (u.uid.Exists() && u.uid == self_uid) {
    if (jsonw::Wrapper proof = packed.AtKey("proof_text_full"); !Absent(proof)) {
      proof.GetStringVoid(&u.proofText, &proof_err);
    }
  }
  // ImportLinkFromStorage sets this flag and ImportLinkFromServer doesn't, so a record from the
  // server can't declare its own signature verified or bring in key infos. Bad key infos are only
  // logged; the signature mark stays.
  if (trusted) {
    if (base::Result<bool> verified = packed.AtKey("sig_verified").GetBool(); verified.ok() && *verified) {
      sigVerified = true;
      G().GetVDebugLog().Log(VLog1, "| Link is marked as 'sig_verified'");
      if (base::Error e = UnpackComputedKeyInfos(packed.AtKey("computed_key_infos"))) {
        G().GetLog()->Warning("Problem unpacking computed key infos: %s\n", e.Message());
      }
    }
  }
  G().GetVDebugLog().Log(VLog1, "| Unpacked Link %s", id.String());
  return proof_err;
}

base::Error ChainLink::UnpackLocal() {
  if (!payloadJSON) return base::NewError("no payload to unpack");
  // The link gets a wholly new object: the payload fields are filled, while sig, sigID,
  // outerLinkV2 and payloadJSONStr start over empty.
  auto saved = std::move(unpacked);
  unpacked = std::make_shared<ChainLinkUnpacked>();
  if (base::Error err = unpackPayloadJSON(*payloadJSON, "")) {
    unpacked = std::move(saved);
    return err;
  }
  return {};
}

base::Error ChainLink::UnpackComputedKeyInfos(const jsonw::Wrapper& w) {
  if (Absent(w)) return {};
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<ComputedKeyInfos> infos, ComputedKeyInfos::UnmarshalJSON(w));
  cki = std::move(infos);
  return {};
}

// The record is built aside and replaces `packed` only if nothing failed. The link ID isn't among
// its members: Store uses it as the database key, and ImportLinkFromStorage hands it back in.
base::Error ChainLink::Pack() {
  jsonw::Wrapper out = jsonw::Wrapper::NewDictionary();
  base::Error err;
  auto set = [&](std::string_view key, const jsonw::Wrapper& value) {
    if (base::Error e = out.SetKey(key, value); e && !err) err = e;
  };
  using W = jsonw::Wrapper;
  // For a stub, "s2" is enough, since Unpack looks for that member first and rebuilds the rest
  // from it.
  if (IsStubbed()) {
    set("s2", W::NewString(unpacked->outerLinkV2->EncodeStubbed()));
  } else if (unpacked != nullptr) {
    const ChainLinkUnpacked& u = *unpacked;
    set("payload_json", W::NewString(u.payloadJSONStr));
    set("sig", W::NewString(u.sig));
    set("sig_id", W::NewString(u.sigID.String()));
    set("kid", u.kid.IsNil() ? W::NewNil() : W::NewString(u.kid.String()));
    set("ctime", W::NewInt64(u.ctime));
    if (u.pgpFingerprint) set("fingerprint", W::NewString(u.pgpFingerprint->String()));
    set("sig_verified", W::NewBool(sigVerified));
    set("proof_text_full", W::NewString(u.proofText));
    set("sig_version", W::NewInt64(u.sigVersion));
    set("merkle_seqno", W::NewInt64(u.firstAppearedMerkleSeqnoUnverified));
  }
  if (cki != nullptr) {
    base::Result<std::string> json = cki->MarshalJSON();
    base::Result<W> infos = json.ok() ? W::Unmarshal(*json) : base::Result<W>(json.error());
    if (infos.ok()) {
      set("computed_key_infos", *infos);
    } else if (!err) {
      err = infos.error();
    }
  }
  if (err) return err;
  packed = std::move(out);
  return {};
}

base::Result<bool> ChainLink::Store(const base::Context& ctx) {
  VDebugLog& vlog = G().GetVDebugLog();
  vlog.Log(VLog1, "| Storing Link %s...", id.String());
  if (storedLocally && !dirty) {
    vlog.Log(VLog1, "| Bailed on link %s since wasn't dirty...", id.String());
    return false;
  }
  TARN_RETURN_IF_ERROR(VerifyLink());
  // Runs after VerifyLink, by which time a full link must have both flags set; a stub has no
  // payload, so they aren't asked of it.
  if (!IsStubbed() && (!hashVerified || !payloadVerified)) {
    return base::NewError("Internal error; should have been verified in Store()");
  }
  TARN_RETURN_IF_ERROR(Pack());
  JSONLocalDb* db = G().GetLocalDb();
  if (db == nullptr) return base::NewError("no local database");
  TARN_RETURN_IF_ERROR(db->Put(DbKey{ObjTypeLink, id.String()}, {}, packed));
  vlog.Log(VLog1, "| Store Link %s", id.String());
  // Changed only after Put succeeded, so a failed store is tried again at the next call.
  storedLocally = true;
  dirty = false;
  return true;
}

void ChainLink::SetParent(SigChain* p) {
  if (parent != nullptr) G().GetLog()->Warning("changing ChainLink parent");
  parent = p;
}

std::optional<PGPFingerprint> ChainLink::GetPGPFingerprint() const {
  return unpacked ? unpacked->pgpFingerprint : std::nullopt;
}

base::Time ChainLink::GetCTime() const {
  if (unpacked == nullptr || IsStubbed()) return base::Time();
  return base::Time::FromUnix(unpacked->ctime).Local();
}

base::Time ChainLink::GetETime() const {
  if (unpacked == nullptr || IsStubbed() || unpacked->etime == 0) return base::Time();
  return base::Time::FromUnix(unpacked->etime).Local();
}

oxbeam1::Seqno ChainLink::GetFirstAppearedMerkleSeqnoUnverified() const {
  if (unpacked == nullptr || IsStubbed()) return 0;
  return unpacked->firstAppearedMerkleSeqnoUnverified;
}

// Read from the payload itself, while firstAppearedMerkleSeqnoUnverified comes from the record
// around it. 0 means absent or unreadable.
oxbeam1::Seqno ChainLink::GetMerkleSeqno() const {
  if (IsStubbed() || !payloadJSON) return 0;
  base::Result<int64_t> seqno = payloadJSON->AtPath("body.merkle_root.seqno").GetInt64();
  return seqno.ok() ? *seqno : 0;
}

base::Result<std::optional<oxbeam1::HashMeta>> ChainLink::GetMerkleHashMeta() const {
  if (IsStubbed() || !payloadJSON) return std::optional<oxbeam1::HashMeta>();
  jsonw::Wrapper w = payloadJSON->AtPath("body.merkle_root.hash_meta");
  // No hash is a normal result, given as an empty optional; a hash that is there but malformed is
  // an error.
  if (Absent(w)) return std::optional<oxbeam1::HashMeta>();
  TARN_ASSIGN_OR_RETURN(std::string hex, w.GetString());
  TARN_ASSIGN_OR_RETURN(oxbeam1::HashMeta hash, oxbeam1::HashMetaFromString(hex));
  return std::optional(hash);
}

oxbeam1::SigChainLocation ChainLink::ToSigChainLocation() const {
  return {.Seqno = GetSeqno(), .SeqType = oxbeam1::SeqType::PUBLIC};
}

oxbeam1::KID ChainLink::ToEldestKID() const {
  if (unpacked == nullptr) return {};
  return unpacked->eldestKID.Exists() ? unpacked->eldestKID : unpacked->kid;
}

bool ChainLink::IsEldest() const {
  if (unpacked == nullptr) return false;
  // Stubs have an empty typ, but unpackStubbed copies the version and the outer link, so version 2
  // stubs are answered here.
  if (unpacked->sigVersion == 2 && unpacked->outerLinkV2 != nullptr) {
    return unpacked->outerLinkV2->LinkType == SigchainV2TypeEldest;
  }
  return unpacked->typ == "eldest";
}

bool ChainLink::MatchFingerprint(const PGPFingerprint& fp) const {
  return unpacked != nullptr && unpacked->pgpFingerprint && *unpacked->pgpFingerprint == fp;
}

std::pair<bool, std::string> ChainLink::IsBad() const {
  const ChainLinkTable& bad = badChainLinks();
  auto it = bad.find(GetSigID().String());
  if (it == bad.end()) return {false, ""};
  return {true, it->second};
}

bool ChainLink::NeedsSignature() const {
  if (!IsStubbed()) return true;
  return libob::NeedsSignature(static_cast<SigchainV2Type>(unpacked->outerLinkV2->LinkType));
}

namespace {

// The entry under `one` followed by the elements of the array under `many`
// of body.revoke; unreadable entries are skipped.
template <typename T, typename Read>
std::vector<T> ReadRevoke(const std::optional<jsonw::Wrapper>& payload, std::string_view one, std::string_view many,
                          Read read) {
  std::vector<T> out;
  if (!payload) return out;
  jsonw::Wrapper revoke = payload->AtPath("body.revoke");
  if (Absent(revoke)) return out;
  // With sig_id A and sig_ids [B, unreadable, C] the result is A, B, C. A value in both places
  // appears twice.
  if (base::Result<T> v = read(revoke.AtKey(one)); v.ok()) out.push_back(*v);
  jsonw::Wrapper list = revoke.AtKey(many);
  base::Result<int> n = list.Len();
  for (int i = 0; n.ok() && i < *n; ++i) {
    if (base::Result<T> v = read(list.AtIndex(i)); v.ok()) out.push_back(*v);
  }
  return out;
}

}  // namespace

std::vector<oxbeam1::SigID> ChainLink::GetRevocations() const {
  if (IsStubbed()) return {};
  return ReadRevoke<oxbeam1::SigID>(payloadJSON, "sig_id", "sig_ids",
                                    [](const jsonw::Wrapper& w) { return libob::GetSigID(w, true); });
}

std::vector<oxbeam1::KID> ChainLink::GetRevokeKids() const {
  if (IsStubbed()) return {};
  return ReadRevoke<oxbeam1::KID>(payloadJSON, "kid", "kids", [](const jsonw::Wrapper& w) { return libob::GetKID(w); });
}

base::Result<SigchainV2Type> ChainLink::GetSigchainV2Type() const {
  if (!payloadJSON) return base::NewError("no payload for the link type");
  TARN_ASSIGN_OR_RETURN(std::string typ, payloadJSON->AtPath("body.type").GetString());
  return SigchainV2TypeFromV1TypeAndRevocations(typ, HasRevocations());
}

std::optional<MerkleTriple> ChainLink::ToMerkleTriple() const {
  if (IsStubbed()) return std::nullopt;
  return MerkleTriple{.Seqno = GetSeqno(), .LinkID = id, .SigID = GetSigID()};
}

// Gives the copy its own `unpacked`, so changing fields there doesn't reach this link. The copy
// has no context: SetGlobalContext must come before a call that uses G(), as ImportLinkFromStorage
// does with a cache hit.
ChainLink ChainLink::Copy() const {
  ChainLink out = *this;
  out.SetGlobalContext(nullptr);
  out.parent = nullptr;
  // The typed form points back at this link, not at the copy.
  out.typed = nullptr;
  out.unpacked = std::make_shared<ChainLinkUnpacked>(unpacked ? *unpacked : ChainLinkUnpacked());
  if (cki != nullptr) out.cki = cki->ShallowCopy();
  return out;
}

void ChainLink::MutateCached(const std::function<void(ChainLink&)>& f) const {
  // Changes the cached entry for this ID, not this object, which is why the method can be const;
  // without a cache it does nothing.
  if (std::shared_ptr<LinkCache> cache = G().GetLinkCache()) cache->Mutate(id, f);
}

base::Result<std::shared_ptr<ChainLink>> ImportLinkFromServer(GlobalContext& g, SigChain* parent,
                                                              const jsonw::Wrapper& record,
                                                              const oxbeam1::UID& self_uid) {
  TARN_ASSIGN_OR_RETURN(LinkID id, GetLinkID(record.AtKey("payload_hash")));
  auto link = std::make_shared<ChainLink>(&g, parent, std::move(id), record);
  TARN_RETURN_IF_ERROR(link->Unpack(false, self_uid));
  return link;
}

base::Result<std::shared_ptr<ChainLink>> ImportLinkFromStorage(const LinkID& id, const oxbeam1::UID& self_uid,
                                                               GlobalContext& g) {
  std::shared_ptr<LinkCache> cache = g.GetLinkCache();
  if (cache != nullptr) {
    if (std::shared_ptr<ChainLink> hit = cache->Get(id)) {
      // Copies go into the cache without a context, so the hit gets the current one before use.
      hit->SetGlobalContext(&g);
      return hit;
    }
  }
  JSONLocalDb* db = g.GetLocalDb();
  if (db == nullptr) return base::NewError("no local database");
  TARN_ASSIGN_OR_RETURN(std::optional<jsonw::Wrapper> record, db->Get(DbKey{ObjTypeLink, id.String()}));
  // A null pointer without an error means the database has no such link; callers must test for it.
  if (!record) return std::shared_ptr<ChainLink>();
  auto link = std::make_shared<ChainLink>(&g, nullptr, id, *record);
  TARN_RETURN_IF_ERROR(link->Unpack(true, self_uid));
  // Set before the copy is cached, so that a later Store on a hit sees the link as stored and
  // skips the write unless it is dirty.
  link->storedLocally = true;
  if (cache != nullptr) cache->Put(id, link->Copy());
  return link;
}

}  // namespace libob
