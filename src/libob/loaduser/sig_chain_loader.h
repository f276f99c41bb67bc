// SigChainLoader: assembles one user's public sig chain for one load, from
// the chain already in memory or else the local database, brings it up to
// date from the server when the merkle leaf shows it stale, has it verified
// and writes new links and the tail back. Lives for one Load on the caller's
// task.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "libob/globals/global_context.h"
#include "libob/keyfamily/computed_key_family.h"
#include "libob/loaduser/chain_type.h"
#include "libob/merkle/merkle_path.h"
#include "libob/sigchain/sig_chain.h"

namespace libob {

class UserStandard;

class SigChainLoader : public Contextified {
 public:
  SigChainLoader(GlobalContext* g, base::Context ctx, const UserStandard& user, bool self,
                 std::optional<MerkleUserLeaf> leaf, std::shared_ptr<SigChain> preload);

  // The chain, also when a step after building it fails.
  std::pair<std::shared_ptr<SigChain>, base::Error> Load();

  // The steps, in the order Load runs them.
  void GetKeyFamily();
  bool AccessPreload();
  base::Result<std::optional<MerkleTriple>> LoadLastLinkIDFromStorage();
  base::Error LoadLinksFromStorage();
  void MakeSigChain();
  std::optional<MerkleTriple> GetMerkleTriple() const;
  base::Result<bool> CheckFreshness();
  base::Error LoadFromServer();
  base::Error VerifySigsAndComputeKeys();
  base::Error StoreTail();
  base::Error Store();

  const std::shared_ptr<SigChain>& chain() const { return chain_; }
  const std::optional<MerkleTriple>& dirtyTail() const { return dirtyTail_; }

 private:
  oxbeam1::UID selfUID() const;

  const UserStandard& user_;
  bool self_;
  std::optional<MerkleUserLeaf> leaf_;
  std::shared_ptr<SigChain> chain_;
  const ChainType& chainType_ = PublicChain();
  ChainLinks links_;
  ComputedKeyFamilyStandard ckf_;
  std::optional<MerkleTriple> dirtyTail_;
  oxbeam1::Seqno currentSubchainStart_ = 0;
  std::shared_ptr<SigChain> preload_;
  base::Context ctx_;
};

}  // namespace libob
