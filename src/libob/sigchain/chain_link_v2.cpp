/*
 * Turns the textual type names of format-1 links into the numeric format-2 types, answers
 * permission and stubbing questions about those numbers, and encodes, decodes and checks outer
 * links. Both decoders fill the parsed fields and keep the exact bytes in `raw`, which the link
 * ID, the stub text and signature verification all read instead of a fresh encoding. Verify also
 * needs `sig` and `kid`, so it belongs after DecodeOuterLinkV2, not after the stubbed decoder.
 */
#include "libob/sigchain/chain_link_v2.h"

#include <array>
#include <utility>

#include "base/format.h"
#include "codec/base64.h"
#include "libob/errors/sig_errors.h"
#include "libob/naclwrap/key_ids.h"
#include "libob/naclwrap/packet.h"
#include "libob/naclwrap/sig_strings.h"

namespace libob {
namespace {

constexpr std::array<std::pair<std::string_view, SigchainV2Type>, 11> kUserTypes = {{
    {"eldest", SigchainV2TypeEldest},
    {"track", SigchainV2TypeTrack},
    {"untrack", SigchainV2TypeUntrack},
    {"revoke", SigchainV2TypeRevoke},
    {"announcement", SigchainV2TypeAnnouncement},
    {"device", SigchainV2TypeDevice},
    {"sibkey", SigchainV2TypeSibkey},
    {"subkey", SigchainV2TypeSubkey},
    {"pgp_update", SigchainV2TypePGPUpdate},
    {"per_user_key", SigchainV2TypePerUserKey},
    {"", SigchainV2TypeNone},
}};

constexpr std::array<std::pair<std::string_view, SigchainV2Type>, 12> kTeamTypes = {{
    {"team.root", SigchainV2TypeTeamRoot},
    {"team.new_subteam", SigchainV2TypeTeamNewSubteam},
    {"team.change_membership", SigchainV2TypeTeamChangeMembership},
    {"team.rotate_key", SigchainV2TypeTeamRotateKey},
    {"team.leave", SigchainV2TypeTeamLeave},
    {"team.subteam_head", SigchainV2TypeTeamSubteamHead},
    {"team.rename_subteam", SigchainV2TypeTeamRenameSubteam},
    {"team.invite", SigchainV2TypeTeamInvite},
    {"team.rename_up_pointer", SigchainV2TypeTeamRenameUpPointer},
    {"team.delete_root", SigchainV2TypeTeamDeleteRoot},
    {"team.delete_subteam", SigchainV2TypeTeamDeleteSubteam},
    {"team.delete_up_pointer", SigchainV2TypeTeamDeleteUpPointer},
}};

template <size_t N>
std::optional<SigchainV2Type> Find(const std::array<std::pair<std::string_view, SigchainV2Type>, N>& table,
                                   std::string_view name) {
  for (const auto& [n, t] : table) {
    // An entry with an empty name is skipped, so an empty `name` finds nothing and ends as an
    // unknown type.
    if (!n.empty() && n == name) return t;
  }
  return std::nullopt;
}

// These two names map to different numbers depending on revocations, so they can't sit in the
// table: "web_service_binding" gives 2 without and 9 with.
std::optional<SigchainV2Type> UserType(std::string_view name, bool has_revocations) {
  if (name == "web_service_binding") {
    return has_revocations ? SigchainV2TypeWebServiceBindingWithRevoke : SigchainV2TypeWebServiceBinding;
  }
  if (name == "cryptocurrency") {
    return has_revocations ? SigchainV2TypeCryptocurrencyWithRevoke : SigchainV2TypeCryptocurrency;
  }
  return Find(kUserTypes, name);
}

}  // namespace

base::Result<SigchainV2Type> SigchainV2TypeFromV1TypeTeams(std::string_view name) {
  if (std::optional<SigchainV2Type> t = Find(kTeamTypes, name)) return *t;
  return base::Result<SigchainV2Type>(SigchainV2TypeNone,
                                      ChainLinkError(base::Format("Unknown team sig v1 type: %s", name)));
}

base::Result<SigchainV2Type> SigchainV2TypeFromV1TypeAndRevocations(std::string_view name, bool has_revocations) {
  std::optional<SigchainV2Type> t = UserType(name, has_revocations);
  if (!t) {
    // User names are tried first and team names second. The team lookup's own error is dropped, so
    // the caller sees the general "Unknown sig v1 type" text.
    base::Result<SigchainV2Type> team = SigchainV2TypeFromV1TypeTeams(name);
    if (!team.ok()) {
      return base::Result<SigchainV2Type>(SigchainV2TypeNone,
                                          ChainLinkError(base::Format("Unknown sig v1 type: %s", name)));
    }
    t = *team;
  }
  // Runs on the resolved type, so user and team names obey the same rule. "track" with revocations
  // resolves to 3, needs no signature, and comes back as 3 together with the error.
  if (has_revocations && !NeedsSignature(*t)) {
    return base::Result<SigchainV2Type>(
        *t, ChainLinkError(base::Format("invalid chain link of type %d with a revocation", static_cast<int>(*t))));
  }
  return *t;
}

bool NeedsSignature(SigchainV2Type t) {
  return t != SigchainV2TypeTrack && t != SigchainV2TypeUntrack && t != SigchainV2TypeAnnouncement;
}

// Relies on the team numbers being contiguous from 33 to 41; a type numbered outside that range is
// not matched.
bool IsTeamType(SigchainV2Type t) { return t >= SigchainV2TypeTeamRoot && t <= SigchainV2TypeTeamRenameUpPointer; }

bool RequiresAdminPermission(SigchainV2Type t) {
  switch (t) {
    case SigchainV2TypeTeamNewSubteam:
    case SigchainV2TypeTeamChangeMembership:
    case SigchainV2TypeTeamSubteamHead:
    case SigchainV2TypeTeamRenameSubteam:
    case SigchainV2TypeTeamInvite:
    case SigchainV2TypeTeamRenameUpPointer:
      return true;
    default:
      return false;
  }
}

bool TeamAllowStub(SigchainV2Type t, oxbeam1::TeamRole role) {
  int r = static_cast<int>(role);
  // Roles compare by number: anything above WRITER or below zero gets false for every type,
  // including values that have no enumerator.
  if (r > static_cast<int>(oxbeam1::TeamRole::WRITER) || r < 0) return false;
  return t == SigchainV2TypeTeamNewSubteam || t == SigchainV2TypeTeamRenameSubteam || t == SigchainV2TypeTeamInvite;
}

bool TeamAllowStubWithAdminFlag(SigchainV2Type t, bool is_admin) {
  // READER stands in for every non-admin, since TeamAllowStub answers alike for all roles from 0
  // up to WRITER.
  return TeamAllowStub(t, is_admin ? oxbeam1::TeamRole::ADMIN : oxbeam1::TeamRole::READER);
}

base::Result<base::Bytes> OuterLinkV2::Encode() const { return MsgpackEncode(*this); }

// Errors print the link's own value first and the expected one second.
base::Error OuterLinkV2::AssertSomeFields(int version, oxbeam1::Seqno seqno) const {
  if (Version != version) {
    return SigchainV2MismatchedFieldError(base::Format("version field (%d != %d)", Version, version));
  }
  if (Seqno != seqno) {
    return SigchainV2MismatchedFieldError(base::Format("seqno field: (%d != %d)", Seqno, seqno));
  }
  return {};
}

base::Error OuterLinkV2::AssertFields(int version, oxbeam1::Seqno seqno, const LinkID& prev, const LinkID& curr,
                                      SigchainV2Type type) const {
  // Version and seqno come first, so a link that differs in several fields is reported by the
  // earliest of them.
  TARN_RETURN_IF_ERROR(AssertSomeFields(version, seqno));
  if (!Prev.Eq(prev)) {
    return SigchainV2MismatchedFieldError(base::Format("prev pointer: (%s != !%s)", Prev.String(), prev.String()));
  }
  if (!Curr.Eq(curr)) {
    return SigchainV2MismatchedFieldError(base::Format("curr pointer: (%s != %s)", Curr.String(), curr.String()));
  }
  // LinkType is a plain int, so a decoded number without an enumerator is still compared and
  // printed as it is.
  if (LinkType != type) {
    return SigchainV2MismatchedFieldError(base::Format("link type: (%d != %d)", LinkType, static_cast<int>(type)));
  }
  return {};
}

// Encodes `raw`, not the fields, so `raw` must be filled first and later changes to the fields
// don't show.
std::string OuterLinkV2WithMetadata::EncodeStubbed() const { return codec::Base64Encode(raw); }

// The key is rebuilt from the link's own `kid`. Success means that this key signed `raw`; whether
// it is the key the chain expects is left to the caller, who gets the KID back for that.
base::Result<oxbeam1::KID> OuterLinkV2WithMetadata::Verify(const base::Context& ctx) const {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<GenericKey> key, ImportKeypairFromKID(kid));
  TARN_RETURN_IF_ERROR(key->VerifyString(ctx, sig, raw).error());
  return kid;
}

base::Result<OuterLinkV2WithMetadata> DecodeOuterLinkV2(std::string_view sig) {
  TARN_ASSIGN_OR_RETURN(ExtractedSignature extracted, SigExtractPayloadAndKID(sig));
  OuterLinkV2WithMetadata out;
  // The cast picks the base record, whose five fields are the whole encoded array; the metadata
  // members are not part of it. Decoding has to precede the move of the payload into `raw`.
  TARN_RETURN_IF_ERROR(MsgpackDecode(static_cast<OuterLinkV2*>(&out), extracted.payload));
  out.raw = std::move(extracted.payload);
  out.sigID = extracted.id;
  out.sig = std::string(sig);
  out.kid = extracted.kid;
  return out;
}

base::Result<OuterLinkV2WithMetadata> DecodeStubbedOuterLinkV2(std::string_view b64) {
  base::Bytes raw;
  TARN_RETURN_IF_ERROR(codec::Base64Decode(b64, raw));
  OuterLinkV2WithMetadata out;
  TARN_RETURN_IF_ERROR(MsgpackDecode(static_cast<OuterLinkV2*>(&out), raw));
  // Only `raw` and the parsed fields are set; `sig`, `sigID` and `kid` keep their defaults, as a
  // stub carries no signature.
  out.raw = std::move(raw);
  return out;
}

}  // namespace libob
