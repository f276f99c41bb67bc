// IdentifyState: the inputs of one identify (the user, the caller's track
// statement and a temporary one) and the outcome it fills. Precompute does
// everything that needs no network: key differences, one proof check per
// active proof with its difference against the track, and the tracked proofs
// that are gone. The remote checks then fill in the rest.
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
#include "libob/identify/identify_outcome.h"
#include "libob/identify/identify_user.h"
#include "libob/sigchain/remote_proof_links.h"
#include "libob/tracking/track_lookup.h"
#include "protocol/oxbeam1/identify.h"

namespace libob {

// Shows one key the identify found or lost; its error is ignored.
using KeyDisplayHook = std::function<base::Error(const oxbeam1::IdentifyKey&)>;

class IdentifyState {
 public:
  // A new outcome when `res` is null.
  IdentifyState(std::shared_ptr<IdentifyOutcome> res, std::shared_ptr<const IdentifyUser> u);

  void SetTrackLookup(std::shared_ptr<const TrackChainLink> link);
  void SetTmpTrackLookup(std::shared_ptr<const TrackChainLink> link);
  const std::shared_ptr<libob::TrackLookup>& TrackLookup() const { return track_; }
  const std::shared_ptr<libob::TrackLookup>& TmpTrackLookup() const { return tmpTrack_; }
  const std::shared_ptr<IdentifyOutcome>& Result() const { return res_; }
  const std::shared_ptr<const IdentifyUser>& User() const { return u_; }
  bool HasPreviousTrack() const { return track_ != nullptr; }

  // Once, after the track statements are set; `hook` may be empty.
  void Precompute(const KeyDisplayHook& hook);

 private:
  void computeKeyDiffs(const KeyDisplayHook& hook);
  void initResultList();
  void computeTrackDiffs();
  void computeRevokedProofs();

  std::shared_ptr<IdentifyOutcome> res_;
  std::shared_ptr<const IdentifyUser> u_;
  std::shared_ptr<libob::TrackLookup> track_;
  std::shared_ptr<libob::TrackLookup> tmpTrack_;
};

}  // namespace libob
