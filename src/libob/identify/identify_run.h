// One identify over the identified user's table: every active remote proof
// checked by its own task (proof cache first, then the service's checker),
// the proof and address displays, and the check's difference against what
// the track recorded.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "libob/identify/identify_state.h"
#include "libob/identify/identify_ui.h"
#include "libob/idtable/identity_table.h"

namespace libob {

// Told after each proof check.
class CheckCompletedListener {
 public:
  virtual ~CheckCompletedListener() = default;
  virtual void CCLCheckCompleted(const LinkCheckResult& lcr) = 0;
};

// The active mode checks every proof actively; otherwise only proofs whose
// track recorded a checked state are.
enum class IdentifyTableMode : int { kPassive = 0, kActive = 1 };

// The observed state of a proof against the tracked states.
std::shared_ptr<TrackDiff> ComputeRemoteDiff(oxbeam1::ProofState tracked, oxbeam1::ProofState tmp_tracked,
                                             oxbeam1::ProofState observed);

// Hands a web or social proof's check to the UI; a self-signature shows
// nothing.
base::Error DisplayCheck(const RemoteProofChainLink& link, IdentifyUI& ui, const LinkCheckResult& lcr);
base::Error DisplayCryptocurrency(const CryptocurrencyChainLink& link, IdentifyUI& ui);

// Checks one proof in place: `lcr` gets the error, the hint, the cached
// result and, with a previous track, the remote difference.
void proofRemoteCheck(const IdentityTable& table, const base::Context& ctx, bool has_previous_track,
                      bool force_remote_check, LinkCheckResult& lcr, IdentifyTableMode mode);

// Checks every proof of the state's outcome at once, each on its own task,
// and shows the addresses meanwhile. Gives the first display error, once the
// checks it cancelled have ended.
base::Error Identify(const std::shared_ptr<const IdentityTable>& table, const base::Context& ctx,
                     const IdentifyState& is, bool force_remote_check, std::shared_ptr<IdentifyUI> ui,
                     std::shared_ptr<CheckCompletedListener> ccl, IdentifyTableMode mode);

}  // namespace libob
