// SigChain: a user's loaded public sig chain, oldest link first, with the key
// state computed from it and a tail announced locally ahead of the server.
// Links are appended, never inserted; each link's parent is the chain that
// holds it. Not locked: one task loads or changes a user's chain at a time.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/time.h"
#include "libob/globals/global_context.h"
#include "libob/keyfamily/key_infos.h"
#include "libob/sigchain/chain_link.h"
#include "libob/sigchain/merkle_triple.h"
#include "libob/username/normalized_username.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libob {

class ComputedKeyFamilyStandard;
class GenericKey;
struct KeyFamily;

using ChainLinks = std::vector<std::shared_ptr<ChainLink>>;

// The seqno of the first link, 0 when empty.
oxbeam1::Seqno EldestSeqno(const ChainLinks& links);
// The key state cached on the last link.
std::shared_ptr<ComputedKeyInfos> GetComputedKeyInfos(const ChainLinks& links);
// The links of the subchain that ends at the newest, when its eldest key is
// `eldest`; none otherwise.
base::Result<ChainLinks> cropToRightmostSubchain(const ChainLinks& links, const oxbeam1::KID& eldest);
// Whether `curr` begins a new subchain after `prev`.
bool isSubchainStart(const ChainLink& curr, const ChainLink& prev);
void reverseListOfChainLinks(std::vector<ChainLinks>& list);

// The public chain: the tail record's object type and the leaf's triple.
inline constexpr uint8_t kPublicChainDbType = 0xe7;

class SigChain : public Contextified {
 public:
  SigChain(GlobalContext* g, oxbeam1::UID uid, NormalizedUsername username)
      : Contextified(g), uid(std::move(uid)), username(std::move(username)) {}

  const oxbeam1::UID& GetUID() const { return uid; }
  const NormalizedUsername& GetUsername() const { return username; }
  const ChainLinks& Links() const { return chainLinks; }

  // Accessors; none for an empty chain.
  int Len() const { return static_cast<int>(chainLinks.size()); }
  std::shared_ptr<ChainLink> GetFirstLink() const;
  std::shared_ptr<ChainLink> GetLastLink() const;
  LinkID GetLastLoadedID() const;
  // The local tail's ID when one is held, else the newest loaded link's.
  LinkID GetLastKnownID() const;
  oxbeam1::Seqno GetLastLoadedSeqno() const;
  oxbeam1::Seqno GetLastKnownSeqno() const;
  std::optional<MerkleTriple> GetCurrentTailTriple() const;
  // The local tail while it is less than a minute old.
  std::optional<MerkleTriple> GetFutureChainTail() const;

  // A link the caller has just added on the server, one past the last known.
  void Bump(MerkleTriple mt);
  // New links to the local database, newest first, up to the first one that
  // was stored already.
  base::Error Store(const base::Context& ctx);
  // Appends the links after the newest loaded one from "sig/get"; `t` is the
  // tail the merkle leaf names. The new tail, none when nothing came.
  base::Result<std::optional<MerkleTriple>> LoadFromServer(const base::Context& ctx,
                                                           const std::optional<MerkleTriple>& t,
                                                           const oxbeam1::UID& self_uid);
  // Whether the loaded chain ends at the tail `srv` the merkle leaf names.
  base::Result<bool> CheckFreshness(const std::optional<MerkleTriple>& srv) const;

  // Verification and key state.
  base::Error VerifyChain(const base::Context& ctx);
  base::Result<ChainLinks> GetCurrentSubchain(const oxbeam1::KID& eldest) const;
  // Fills the key state of `ckf`; whether it came from the cache.
  base::Result<bool> VerifySigsAndComputeKeys(const base::Context& ctx, const oxbeam1::KID& eldest,
                                              ComputedKeyFamilyStandard& ckf);
  std::shared_ptr<ComputedKeyInfos> GetComputedKeyInfos() const;
  // None for key state of an old version.
  std::shared_ptr<ComputedKeyInfos> GetComputedKeyInfosWithVersionBust() const;
  base::Error LocalDelegate(const std::shared_ptr<KeyFamily>& kf, const GenericKey& key, const oxbeam1::SigID& sig_id,
                            const oxbeam1::KID& signing_kid, bool is_sibkey, const oxbeam1::HashMeta& merkle_hash_meta,
                            oxbeam1::Seqno first_appeared_unverified);
  base::Error LocalDelegatePerUserKey(const oxbeam1::PerUserKey& puk);
  // The links at the end of the chain signed with the PGP key, when the
  // newest is signature-verified; none otherwise.
  std::optional<ChainLinks> VerifiedChainLinks(const PGPFingerprint& fp) const;
  std::shared_ptr<ChainLink> GetLinkFromSeqno(oxbeam1::Seqno seqno) const;
  std::shared_ptr<ChainLink> GetLinkFromSigID(const oxbeam1::SigID& id) const;
  std::shared_ptr<ChainLink> GetLinkFromSigIDQuery(std::string_view query) const;
  oxbeam1::Seqno EldestSeqno() const { return currentSubchainStart; }
  void Dump(std::ostream& out) const;

  oxbeam1::UID uid;
  NormalizedUsername username;
  ChainLinks chainLinks;
  bool idVerified = false;
  bool loadedFromLinkOne = false;
  bool wasFullyCached = false;
  std::shared_ptr<ComputedKeyInfos> localCki;
  std::optional<MerkleTriple> localChainTail;
  base::Time localChainUpdateTime;
  oxbeam1::Seqno currentSubchainStart = 0;
  std::vector<ChainLinks> prevSubchains;

 private:
  base::Result<bool> verifySigsAndComputeKeysCurrent(const base::Context& ctx, const oxbeam1::KID& eldest,
                                                     ComputedKeyFamilyStandard& ckf, int* consumed);
  base::Error verifySigsAndComputeKeysHistorical(const base::Context& ctx, ChainLinks links, const KeyFamily& kf);
  // (cached, key state).
  base::Result<std::pair<bool, std::shared_ptr<ComputedKeyInfos>>> verifySubchain(const base::Context& ctx,
                                                                                  const KeyFamily& kf,
                                                                                  const ChainLinks& links);
};

}  // namespace libob
