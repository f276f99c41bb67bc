// Format-2 chain links: the signer signs a small outer link (version, seqno,
// prev, the hash of the payload and a numeric type) instead of the payload,
// so a server may hand out a link stubbed, as its outer link alone. Here: the
// numeric link types and their predicates, the outer link with its encodings,
// and the checks that tie an outer link to its payload.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/nullable.h"
#include "base/result.h"
#include "codec/record.h"
#include "libob/sigchain/link_id.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/enums.h"
#include "protocol/oxbeam1/kid.h"
#include "protocol/oxbeam1/sig_id.h"

namespace libob {

enum SigchainV2Type : int {
  SigchainV2TypeNone = 0,
  SigchainV2TypeEldest = 1,
  SigchainV2TypeWebServiceBinding = 2,
  SigchainV2TypeTrack = 3,
  SigchainV2TypeUntrack = 4,
  SigchainV2TypeRevoke = 5,
  SigchainV2TypeCryptocurrency = 6,
  SigchainV2TypeAnnouncement = 7,
  SigchainV2TypeDevice = 8,
  SigchainV2TypeWebServiceBindingWithRevoke = 9,
  SigchainV2TypeCryptocurrencyWithRevoke = 10,
  SigchainV2TypeSibkey = 11,
  SigchainV2TypeSubkey = 12,
  SigchainV2TypePGPUpdate = 13,
  SigchainV2TypePerUserKey = 14,
  SigchainV2TypeTeamRoot = 33,
  SigchainV2TypeTeamNewSubteam = 34,
  SigchainV2TypeTeamChangeMembership = 35,
  SigchainV2TypeTeamRotateKey = 36,
  SigchainV2TypeTeamLeave = 37,
  SigchainV2TypeTeamSubteamHead = 38,
  SigchainV2TypeTeamRenameSubteam = 39,
  SigchainV2TypeTeamInvite = 40,
  SigchainV2TypeTeamRenameUpPointer = 41,
  SigchainV2TypeTeamDeleteRoot = 42,
  SigchainV2TypeTeamDeleteSubteam = 43,
  SigchainV2TypeTeamDeleteUpPointer = 44,
};

// The type comes back with the error of a revocation on a type that needs
// no signature.
base::Result<SigchainV2Type> SigchainV2TypeFromV1TypeAndRevocations(std::string_view name, bool has_revocations);
base::Result<SigchainV2Type> SigchainV2TypeFromV1TypeTeams(std::string_view name);

bool NeedsSignature(SigchainV2Type t);
// The deletion types (42 to 44) answer false to the team predicates.
bool IsTeamType(SigchainV2Type t);
bool RequiresAdminPermission(SigchainV2Type t);
bool TeamAllowStub(SigchainV2Type t, oxbeam1::TeamRole role);
bool TeamAllowStubWithAdminFlag(SigchainV2Type t, bool is_admin);

struct OuterLinkV2 {
  int Version = 0;
  oxbeam1::Seqno Seqno = 0;
  LinkID Prev;
  LinkID Curr;
  int LinkType = SigchainV2TypeNone;

  TARN_CODEC_RECORD(OuterLinkV2,
                    TARN_CODEC_OPTIONS(codec::kToArray),
                    TARN_CODEC_FIELD(Version, "version"),
                    TARN_CODEC_FIELD(Seqno, "seqno"),
                    TARN_CODEC_FIELD(Prev, "prev"),
                    TARN_CODEC_FIELD(Curr, "curr"),
                    TARN_CODEC_FIELD(LinkType, "type"));

  base::Result<base::Bytes> Encode() const;
  // SigchainV2MismatchedFieldError at the first field that differs.
  base::Error AssertFields(int version, oxbeam1::Seqno seqno, const LinkID& prev, const LinkID& curr,
                           SigchainV2Type type) const;
  base::Error AssertSomeFields(int version, oxbeam1::Seqno seqno) const;
};

struct OuterLinkV2WithMetadata : OuterLinkV2 {
  base::Bytes raw;  // the bytes as signed or received
  oxbeam1::SigID sigID;
  std::string sig;
  oxbeam1::KID kid;

  std::string EncodeStubbed() const;
  LinkID GetLinkID() const { return ComputeLinkID(raw); }
  const base::Bytes& Raw() const { return raw; }
  // Checks `sig` over `raw` with the signer's key; gives the signer's KID.
  base::Result<oxbeam1::KID> Verify(const base::Context& ctx) const;
};

base::Result<OuterLinkV2WithMetadata> DecodeOuterLinkV2(std::string_view sig);
base::Result<OuterLinkV2WithMetadata> DecodeStubbedOuterLinkV2(std::string_view b64);

}  // namespace libob
