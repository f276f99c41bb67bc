// ChainLink: one entry of a user's sig chain, read from a server response or
// from the local database, with the fields parsed out of its record and
// payload, the flags of the checks it passed and the key infos cached with
// its signature check. Format 1 signs the payload text; format 2 signs an
// outer link and may arrive stubbed. A link is used by one task at a time and
// has no lock; copies share the parsed JSON records, which are only read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/time.h"
#include "jsonw/wrapper.h"
#include "libob/globals/global_context.h"
#include "libob/keyfamily/key_family.h"
#include "libob/keyfamily/key_infos.h"
#include "libob/pgp/fingerprint/fingerprint.h"
#include "libob/sigchain/chain_link_v2.h"
#include "libob/sigchain/link_id.h"
#include "libob/sigchain/merkle_triple.h"
#include "libob/username/normalized_username.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/kid.h"
#include "protocol/oxbeam1/sig_id.h"
#include "protocol/oxbeam1/upak.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libob {

class SigChain;
class TypedChainLink;

struct ChainLinkUnpacked {
  LinkID prev;
  oxbeam1::Seqno seqno = 0;
  std::string payloadJSONStr;
  int64_t ctime = 0;
  int64_t etime = 0;
  std::optional<PGPFingerprint> pgpFingerprint;
  oxbeam1::KID kid;
  oxbeam1::KID eldestKID;
  std::string sig;
  oxbeam1::SigID sigID;
  oxbeam1::UID uid;
  std::string username;
  std::string typ;
  std::string proofText;
  std::shared_ptr<OuterLinkV2WithMetadata> outerLinkV2;
  int sigVersion = 1;
  bool stubbed = false;
  oxbeam1::Seqno firstAppearedMerkleSeqnoUnverified = 0;
};

class ChainLink : public Contextified {
 public:
  ChainLink() = default;
  ChainLink(GlobalContext* g, SigChain* parent, LinkID id, jsonw::Wrapper packed)
      : Contextified(g), parent(parent), id(std::move(id)), packed(std::move(packed)) {}

  SigChain* parent = nullptr;
  LinkID id;
  bool hashVerified = false;
  bool sigVerified = false;
  bool payloadVerified = false;
  bool chainVerified = false;
  bool storedLocally = false;
  bool revoked = false;
  bool unsigned_ = false;
  bool dirty = false;
  jsonw::Wrapper packed;
  std::optional<jsonw::Wrapper> payloadJSON;
  std::shared_ptr<ChainLinkUnpacked> unpacked;
  std::shared_ptr<ComputedKeyInfos> cki;
  std::shared_ptr<TypedChainLink> typed;
  bool isOwnNewLinkFromServer = false;

  // Reading the record. Trusted records come from the local database.
  base::Error Unpack(bool trusted, const oxbeam1::UID& self_uid);
  // A link that carries only a parsed payload (a locally kept statement).
  base::Error UnpackLocal();
  base::Error UnpackComputedKeyInfos(const jsonw::Wrapper& w);

  // Writing the record.
  base::Error Pack();
  // False without writing when the link is stored and clean.
  base::Result<bool> Store(const base::Context& ctx);

  // Checks.
  base::Error VerifyLink();
  base::Error VerifySigWithKeyFamily(const base::Context& ctx, const std::shared_ptr<KeyFamily>& kf,
                                     const std::shared_ptr<ComputedKeyInfos>& cki);
  base::Error CheckNameAndID(const NormalizedUsername& name, const oxbeam1::UID& uid) const;
  base::Result<bool> checkAgainstMerkleTree(const std::optional<MerkleTriple>& triple) const;
  std::shared_ptr<ComputedKeyInfos> GetSigCheckCache() const { return sigVerified ? cki : nullptr; }
  void PutSigCheckCache(std::shared_ptr<ComputedKeyInfos> infos);

  // Queries, valid after a successful unpack.
  SigChain* Parent() const { return parent; }
  void SetParent(SigChain* p);
  bool IsStubbed() const { return unpacked != nullptr && unpacked->stubbed; }
  LinkID GetPrev() const { return unpacked ? unpacked->prev : LinkID(); }
  oxbeam1::Seqno GetSeqno() const { return unpacked ? unpacked->seqno : 0; }
  oxbeam1::SigID GetSigID() const { return unpacked ? unpacked->sigID : oxbeam1::SigID(); }
  oxbeam1::UID GetUID() const { return unpacked ? unpacked->uid : oxbeam1::UID(); }
  oxbeam1::KID GetKID() const { return unpacked ? unpacked->kid : oxbeam1::KID(); }
  std::optional<PGPFingerprint> GetPGPFingerprint() const;
  const std::optional<jsonw::Wrapper>& GetPayloadJSON() const { return payloadJSON; }
  const std::shared_ptr<TypedChainLink>& Typed() const { return typed; }
  const LinkID& GetLinkID() const { return id; }
  base::Time GetCTime() const;
  base::Time GetETime() const;
  oxbeam1::Seqno GetFirstAppearedMerkleSeqnoUnverified() const;
  oxbeam1::Seqno GetMerkleSeqno() const;
  // None without error for a stubbed link or without a merkle root.
  base::Result<std::optional<oxbeam1::HashMeta>> GetMerkleHashMeta() const;
  oxbeam1::SigChainLocation ToSigChainLocation() const;
  oxbeam1::KID ToEldestKID() const;
  bool IsEldest() const;
  bool MatchFingerprint(const PGPFingerprint& fp) const;
  // (bad, reason).
  std::pair<bool, std::string> IsBad() const;
  bool NeedsSignature() const;
  std::vector<oxbeam1::SigID> GetRevocations() const;
  std::vector<oxbeam1::KID> GetRevokeKids() const;
  bool HasRevocations() const { return !GetRevocations().empty() || !GetRevokeKids().empty(); }
  base::Result<SigchainV2Type> GetSigchainV2Type() const;
  std::optional<MerkleTriple> ToMerkleTriple() const;

  // Equal to this link but with no context and no parent, a private copy of
  // the unpacked fields and a shallow copy of the key infos.
  ChainLink Copy() const;

 private:
  base::Error unpackPayloadJSON(const jsonw::Wrapper& payload, const std::string& text);
  base::Error unpackStubbed(const std::string& s2);
  base::Error verifyHashV1();
  base::Error verifyHashV2();
  base::Error verifyPayloadV1();
  base::Error verifyPayloadV2();
  base::Bytes fixedPayload() const;
  base::Result<base::Bytes> getSigPayload() const;
  base::Result<oxbeam1::KID> checkServerSignatureMetadata(const class ComputedKeyFamilyStandard& ckf) const;
  // Mirrors a flag into the link cache's copy.
  void MutateCached(const std::function<void(ChainLink&)>& f) const;
};

base::Result<std::shared_ptr<ChainLink>> ImportLinkFromServer(GlobalContext& g, SigChain* parent,
                                                              const jsonw::Wrapper& record,
                                                              const oxbeam1::UID& self_uid);
// No link and no error when the database has no record.
base::Result<std::shared_ptr<ChainLink>> ImportLinkFromStorage(const LinkID& id, const oxbeam1::UID& self_uid,
                                                               GlobalContext& g);

}  // namespace libob
