// IdentityTable: the typed view of one user's current subchain. Every link
// typed and indexed by sig ID, revocations applied, the proofs of sites and
// accounts collected, the tracks of other users listed per user, the claimed
// cryptocurrency addresses kept in chain order. Filled once by one task and
// then only read; it shares the sig chain whose links it types, and lives as
// long as the user object that made it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "libob/globals/global_context.h"
#include "libob/idtable/remote_proof_set.h"
#include "libob/idtable/sig_hints_view.h"
#include "libob/proofs/check_result.h"
#include "libob/sigchain/remote_proof_links.h"
#include "libob/sigchain/sig_chain.h"
#include "libob/sigchain/typed_chain_link.h"
#include "libob/sigchain/typed_link_table.h"

namespace libob {

class SigHint;
class TrackDiff;

// The outcome of checking one remote proof; the identify flow makes one per
// active proof and fills its part.
struct LinkCheckResult {
  std::shared_ptr<const SigHint> hint;
  std::optional<CheckResult> cached;
  base::Error err;         // a ProofError; none when the proof holds
  base::Error snoozedErr;  // a soft failure set aside for a recent success
  std::shared_ptr<TrackDiff> diff;
  std::shared_ptr<TrackDiff> remoteDiff;
  std::shared_ptr<RemoteProofChainLink> link;
  oxbeam1::ProofState trackedProofState = oxbeam1::ProofState::NONE;
  oxbeam1::ProofState tmpTrackedProofState = oxbeam1::ProofState::NONE;
  base::Time tmpTrackExpireTime;
  int position = 0;
  bool torWarning = false;

  const std::shared_ptr<TrackDiff>& GetDiff() const { return diff; }
  const base::Error& GetError() const { return err; }
  const std::shared_ptr<const SigHint>& GetHint() const { return hint; }
  const std::optional<CheckResult>& GetCached() const { return cached; }
  int GetPosition() const { return position; }
  bool GetTorWarning() const { return torWarning; }
  const std::shared_ptr<RemoteProofChainLink>& GetLink() const { return link; }
};

class IdentityTable : public TypedLinkTable, public Contextified {
 public:
  // Built and populated; the table comes back beside a population error.
  static std::pair<std::shared_ptr<IdentityTable>, base::Error> New(GlobalContext* g, const oxbeam1::KID& eldest,
                                                                    std::shared_ptr<SigChain> chain,
                                                                    std::shared_ptr<UserSigHints> hints);

  int Len() const { return static_cast<int>(Order.size()); }
  const std::map<std::string, std::vector<std::shared_ptr<TrackChainLink>>>& GetTrackMap() const { return tracks_; }
  // The newest unrevoked track of each tracked user, in no fixed order.
  std::vector<std::shared_ptr<TrackChainLink>> GetTrackList() const;
  // The newest unrevoked track of the user, when it tracks that UID.
  base::Result<std::shared_ptr<TrackChainLink>> TrackChainLinkFor(const NormalizedUsername& name,
                                                                  const oxbeam1::UID& uid) const;
  bool VerifySelfSig(const NormalizedUsername& name, const oxbeam1::UID& uid) const;
  std::vector<std::shared_ptr<RemoteProofChainLink>> GetActiveProofsFor(const ServiceType& st) const {
    return remoteProofLinks.ForService(st);
  }
  // The newest link of the family ("bitcoin", "zcash"), none when revoked.
  std::shared_ptr<CryptocurrencyChainLink> ActiveCryptocurrency(const std::string& family) const;
  std::vector<std::shared_ptr<CryptocurrencyChainLink>> AllActiveCryptocurrency() const;
  std::vector<std::shared_ptr<CryptocurrencyChainLink>> GetRevokedCryptocurrencyForTesting() const;
  void MarkCheckResult(const base::Error& proof_error);

  // Population, through the links' insertIntoTable.
  void insertLink(const std::shared_ptr<TypedChainLink>& link) override;
  void insertRemoteProof(const std::shared_ptr<RemoteProofChainLink>& link) override;
  void appendCryptocurrency(const std::shared_ptr<CryptocurrencyChainLink>& link) override;
  void appendTrack(const std::shared_ptr<TrackChainLink>& link) override;
  const std::vector<std::shared_ptr<TrackChainLink>>* tracksOf(const NormalizedUsername& name) const override;

  std::shared_ptr<SigChain> sigChain;
  std::set<std::string> revocations;  // sig IDs
  std::map<std::string, std::shared_ptr<TypedChainLink>> links;  // by sig ID
  RemoteProofLinks remoteProofLinks;
  std::vector<std::shared_ptr<TypedChainLink>> Order;
  std::shared_ptr<UserSigHints> sigHints;
  std::vector<std::shared_ptr<CryptocurrencyChainLink>> cryptocurrency;
  std::optional<CheckResult> checkResult;
  oxbeam1::KID eldest;

 private:
  IdentityTable(GlobalContext* g, oxbeam1::KID eldest, std::shared_ptr<SigChain> chain, std::shared_ptr<UserSigHints> hints)
      : Contextified(g), sigChain(std::move(chain)), sigHints(std::move(hints)), eldest(std::move(eldest)) {}
  base::Error populate(const base::Context& ctx);

  std::map<std::string, std::vector<std::shared_ptr<TrackChainLink>>> tracks_;  // by normalized name
};

}  // namespace libob
