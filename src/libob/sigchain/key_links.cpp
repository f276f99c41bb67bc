// The parsers of the key and account kinds, and their own answers.
#include <memory>

#include "base/format.h"
#include "libob/errors/sig_errors.h"
#include "libob/naclwrap/key_ids.h"
#include "libob/sigchain/chain_link.h"
#include "libob/sigchain/typed_chain_link.h"
#include "libob/sigchain/typed_link_table.h"

namespace libob {

namespace {

// A failed read of the payload as the kind's chain-link error: "<what>
// @<debug>: <cause>".
base::Error BadField(const std::string& what, const GenericChainLink& base, const base::Error& cause) {
  return ChainLinkError(base::Format("%s @%s: %s", what, base.ToDebugString(), cause.Message()));
}

// Returns an empty wrapper when the link has no payload, so the parsers report a failed field read
// instead of dereferencing null. It is static because callers keep the reference after the return.
const jsonw::Wrapper& PayloadOf(const ChainLink& link) {
  static const jsonw::Wrapper kNone;
  return link.payloadJSON ? *link.payloadJSON : kNone;
}

}  // namespace

base::Result<std::shared_ptr<EldestChainLink>> ParseEldestChainLink(ChainLink& link) {
  // Built before any field is read because BadField needs a link object for its debug string. On
  // an error the half-filled object is dropped with the last shared pointer.
  auto out = std::make_shared<EldestChainLink>(&link);
  base::Result<oxbeam1::KID> kid = GetKID(PayloadOf(link).AtPath("body.key.kid"));
  if (!kid.ok()) return BadField("Bad eldest statement", *out, kid.error());
  out->kid = *kid;
  TARN_ASSIGN_OR_RETURN(out->device, out->OptionalDeviceOf());
  return out;
}

// Both the KID and the reverse signature are required, while the device goes through
// OptionalDeviceOf. The reverse signature is only read as a string here; this parser does not
// check it against the KID.
base::Result<std::shared_ptr<SibkeyChainLink>> ParseSibkeyChainLink(ChainLink& link) {
  auto out = std::make_shared<SibkeyChainLink>(&link);
  const jsonw::Wrapper& payload = PayloadOf(link);
  base::Result<oxbeam1::KID> kid = GetKID(payload.AtPath("body.sibkey.kid"));
  if (!kid.ok()) return BadField("Bad sibkey statement", *out, kid.error());
  out->kid = *kid;
  base::Result<std::string> rsig = payload.AtPath("body.sibkey.reverse_sig").GetString();
  if (!rsig.ok()) return BadField("Missing reverse_sig in sibkey delegation:", *out, rsig.error());
  out->reverseSig = *rsig;
  TARN_ASSIGN_OR_RETURN(out->device, out->OptionalDeviceOf());
  return out;
}

// Reads the key and its parent before storing either, so the error names the first one that fails,
// with kid ahead of parent_kid.
base::Result<std::shared_ptr<SubkeyChainLink>> ParseSubkeyChainLink(ChainLink& link) {
  auto out = std::make_shared<SubkeyChainLink>(&link);
  const jsonw::Wrapper& payload = PayloadOf(link);
  base::Result<oxbeam1::KID> kid = GetKID(payload.AtPath("body.subkey.kid"));
  if (!kid.ok()) return BadField("Can't get KID for subkey", *out, kid.error());
  base::Result<oxbeam1::KID> parent = GetKID(payload.AtPath("body.subkey.parent_kid"));
  if (!parent.ok()) return BadField("Can't get parent_kid for subkey", *out, parent.error());
  out->kid = *kid;
  out->parentKid = *parent;
  return out;
}

// All four fields are required and are read in the order signing key, encryption key, generation,
// reverse signature; the first failure decides the message. No range is imposed on the generation
// beyond what GetInt accepts.
base::Result<std::shared_ptr<PerUserKeyChainLink>> ParsePerUserKeyChainLink(ChainLink& link) {
  auto out = std::make_shared<PerUserKeyChainLink>(&link);
  jsonw::Wrapper section = PayloadOf(link).AtPath("body.per_user_key");
  base::Result<oxbeam1::KID> sig = GetKID(section.AtKey("signing_kid"));
  if (!sig.ok()) return BadField("Can't get signing KID for per_user_secret:", *out, sig.error());
  base::Result<oxbeam1::KID> enc = GetKID(section.AtKey("encryption_kid"));
  if (!enc.ok()) return BadField("Can't get encryption KID for per_user_secret:", *out, enc.error());
  base::Result<int> gen = section.AtKey("generation").GetInt();
  if (!gen.ok()) return BadField("Can't get generation for per_user_secret", *out, gen.error());
  base::Result<std::string> rsig = section.AtKey("reverse_sig").GetString();
  if (!rsig.ok()) return BadField("Missing reverse_sig in per-user-key section:", *out, rsig.error());
  out->sigKID = *sig;
  out->encKID = *enc;
  out->generation = *gen;
  out->reverseSig = *rsig;
  return out;
}

base::Result<std::shared_ptr<PGPUpdateChainLink>> ParsePGPUpdateChainLink(ChainLink& link) {
  auto out = std::make_shared<PGPUpdateChainLink>(&link);
  jsonw::Wrapper section = PayloadOf(link).AtPath("body.pgp_update");
  // Tested apart from the fields, so that a payload without the section gets its own message and
  // not the one for a missing kid.
  if (!section.IsOk() || section.IsNil()) {
    return ChainLinkError(base::Format("missing pgp_update section @%s", out->ToDebugString()));
  }
  base::Result<oxbeam1::KID> kid = GetKID(section.AtKey("kid"));
  if (!kid.ok()) return BadField("Missing kid", *out, kid.error());
  out->kid = *kid;
  // The hash is asked of the new link itself and is not stored in a field here; an empty string
  // counts as missing and fails the parse.
  if (out->GetPGPFullHash().empty()) {
    return ChainLinkError(base::Format("Missing full_hash @%s", out->ToDebugString()));
  }
  return out;
}

// Calls DeviceOf where the eldest, sibkey and revoke parsers call OptionalDeviceOf. Its error is
// returned as it stands, without the BadField prefix.
base::Result<std::shared_ptr<DeviceChainLink>> ParseDeviceChainLink(ChainLink& link) {
  auto out = std::make_shared<DeviceChainLink>(&link);
  TARN_ASSIGN_OR_RETURN(out->device, out->DeviceOf());
  return out;
}

base::Result<std::shared_ptr<RevokeChainLink>> ParseRevokeChainLink(ChainLink& link) {
  auto out = std::make_shared<RevokeChainLink>(&link);
  TARN_ASSIGN_OR_RETURN(out->device, out->OptionalDeviceOf());
  return out;
}

// The address is parsed on its own and yields a type, which must then equal the type named in the
// payload. The link's typ comes from the parsed address, and address keeps the payload's spelling.
base::Result<std::shared_ptr<CryptocurrencyChainLink>> ParseCryptocurrencyChainLink(ChainLink& link) {
  auto out = std::make_shared<CryptocurrencyChainLink>(&link);
  jsonw::Wrapper section = PayloadOf(link).AtPath("body.cryptocurrency");
  // A failed read of either string is returned directly, so unlike the later errors it does not
  // name the link.
  TARN_ASSIGN_OR_RETURN(std::string signed_type, section.AtKey("type").GetString());
  TARN_ASSIGN_OR_RETURN(std::string address, section.AtKey("address").GetString());
  base::Result<ParsedCryptocurrencyAddress> parsed = CryptocurrencyParseAndCheck(address);
  if (!parsed.ok()) {
    return base::NewError(base::Format("At signature %s: %s", out->ToDebugString(), parsed.error().Message()));
  }
  std::string name = String(parsed->type);
  // The message puts the payload's type first: a payload naming "a" with an address that parses as
  // "b" reports that it got "a" but wanted "b".
  if (name != signed_type) {
    return base::NewError(base::Format("Got %q type but wanted %q at: %s", signed_type, name, out->ToDebugString()));
  }
  out->pkhash = parsed->bytes;
  out->address = address;
  out->typ = parsed->type;
  return out;
}

std::string PerUserKeyChainLink::ToDisplayString() const { return sigKID.String() + " + " + encKID.String(); }

// Combines the section's fields with two values of the link that carries them, its seqno and its
// signing KID. GetKID without arguments is the link's own method, not the payload reader of the
// same name used by the parsers.
oxbeam1::PerUserKey PerUserKeyChainLink::ToPerUserKey() const {
  oxbeam1::PerUserKey out;
  out.Gen = generation;
  out.Seqno = GetSeqno();
  out.SigKID = sigKID;
  out.EncKID = encKID;
  out.SignedByKID = GetKID();
  return out;
}

std::string RevokeChainLink::ToDisplayString() const {
  std::string out;
  for (const oxbeam1::SigID& id : GetRevocations()) {
    // The comma goes in front of each ID after the first, so "aa" and "bb" give "aa,bb", and a
    // link without revocations gives an empty string.
    if (!out.empty()) out += ",";
    out += id.String();
  }
  return out;
}

void CryptocurrencyChainLink::insertIntoTable(TypedLinkTable& table) {
  // The base class registers the link first, then the table gets it again as a cryptocurrency
  // link. shared_from_this needs a shared owner, which the parser provides through make_shared;
  // without one it throws.
  GenericChainLink::insertIntoTable(table);
  table.appendCryptocurrency(std::static_pointer_cast<CryptocurrencyChainLink>(shared_from_this()));
}

}  // namespace libob
