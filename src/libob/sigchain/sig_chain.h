// SigChain: a user's loaded public sig chain, oldest link first, with the key
// state computed from it and a tail announced locally ahead of the server.
// Links are appended, never inserted; each link's parent is the chain that
// holds it. Not locked: one task loads or changes a user's chain at a time.
#pragma once

#include <memory>
#include <optional>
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

using ChainLinks = std::vector<std::shared_ptr<ChainLink>>;

class SigChain : public Contextified {
 public:
  SigChain(GlobalContext* g, oxbeam1::UID uid, NormalizedUsername username)
      : Contextified(g), uid(std::move(uid)), username(std::move(username)) {}

  const oxbeam1::UID& GetUID() const { return uid; }
  const NormalizedUsername& GetUsername() const { return username; }
  const ChainLinks& Links() const { return chainLinks; }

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
};

}  // namespace libob
