// SpecialKeyRing: the fixed set of keys that may sign the server's merkle
// roots. Keys that can be built from their IDs alone are made at once; the
// others are fetched on first use from the local database or the server and
// kept in memory (and on disk). It has no lock: the merkle client calls Load
// while holding its own lock for writing.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libob/globals/global_context.h"
#include "libob/merkle/merkle_client.h"
#include "protocol/oxbeam1/kid.h"

namespace libob {

class PGPKeyBundle;

class SpecialKeyRing : public MerkleKeyring, public Contextified {
 public:
  SpecialKeyRing(const std::vector<oxbeam1::KID>& kids, GlobalContext* g);

  bool IsValidKID(const oxbeam1::KID& kid) const override;
  // UnknownSpecialKIDError for an ID outside the set, without touching the
  // database or the network.
  base::Result<std::shared_ptr<GenericKey>> Load(const base::Context& ctx, const oxbeam1::KID& kid) override;

 private:
  std::map<oxbeam1::KID, std::shared_ptr<GenericKey>> keys_;
  std::set<oxbeam1::KID> validKIDs_;
};

// The key stored under the ID, none without a record.
base::Result<std::shared_ptr<PGPKeyBundle>> LoadPGPKeyFromLocalDB(const oxbeam1::KID& kid, GlobalContext& g);

}  // namespace libob
