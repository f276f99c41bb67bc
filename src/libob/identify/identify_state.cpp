/*
 * Turns a user and up to two track statements into the offline part of an identify outcome.
 * Precompute runs four steps in a fixed order that hand data on through res_: the key step puts
 * lost keys at the head of Revoked, the result list must exist before the track step can annotate
 * it, and the revoked step compares the track with the set built from that list. Without a track
 * the last two steps return at once. Running Precompute twice would append the entries again.
 */
#include "libob/identify/identify_state.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "libob/globals/global_context.h"
#include "libob/identify/exports.h"
#include "logger/logger.h"

namespace libob {
namespace {

// A tracked PGP key by its fingerprint, as a component of a track statement.
class FingerprintComponent : public TrackIDComponent {
 public:
  explicit FingerprintComponent(PGPFingerprint fp) : fp_(fp) {}
  oxbeam1::ProofState GetProofState() const override {
    return static_cast<oxbeam1::ProofState>(kPGPFingerprintProofState);
  }
  oxbeam1::ProofType GetProofType() const override { return static_cast<oxbeam1::ProofType>(kPGPFingerprintProofType); }
  bool LastWriterWins() const override { return kPGPFingerprintLastWriterWins; }
  // The libob:: prefix is needed: inside the class the member's name hides the free function of
  // the same name, so an unqualified call would not compile.
  std::string ToIDString() const override { return libob::ToIDString(fp_); }
  std::pair<std::string, std::string> ToKeyValuePair() const override { return libob::ToKeyValuePair(fp_); }

 private:
  PGPFingerprint fp_;
};

// "[id, id, ...]" of a set's components, sorted so that logs compare.
std::string SetText(const TrackSet& set) {
  std::vector<std::string> ids;
  for (const auto& [id, component] : set.ids()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); i++) out += (i ? ", " : "") + ids[i];
  return out + "]";
}

}  // namespace

IdentifyState::IdentifyState(std::shared_ptr<IdentifyOutcome> res, std::shared_ptr<const IdentifyUser> u)
    : res_(res ? std::move(res) : std::make_shared<IdentifyOutcome>()), u_(std::move(u)) {}

void IdentifyState::SetTrackLookup(std::shared_ptr<const TrackChainLink> link) {
  track_ = NewTrackLookup(std::move(link));
  res_->TrackUsed = track_;
}

// Unlike the main track, this one is not published in the outcome. It affects just the tmp fields
// of a check and the kind of a revocation, and nothing when track_ is null.
void IdentifyState::SetTmpTrackLookup(std::shared_ptr<const TrackChainLink> link) {
  tmpTrack_ = NewTrackLookup(std::move(link));
}

void IdentifyState::Precompute(const KeyDisplayHook& hook) {
  computeKeyDiffs(hook);
  initResultList();
  computeTrackDiffs();
  computeRevokedProofs();
}

void IdentifyState::computeKeyDiffs(const KeyDisplayHook& hook) {
  // A null diff means there was no track to compare with. A key without a known fingerprint is
  // still shown, with PGPFingerprint left empty.
  auto display = [&](const oxbeam1::KID& kid, const TrackDiffPtr& diff) {
    if (!hook) return;
    oxbeam1::IdentifyKey key;
    if (std::optional<PGPFingerprint> fp = u_->GetPGPFingerprint(kid)) {
      key.PGPFingerprint = base::Bytes(std::vector<uint8_t>(fp->bytes().begin(), fp->bytes().end()));
    }
    key.KID = kid;
    key.TrackDiff = ExportTrackDiff(diff.get());
    key.BreaksTracking = diff != nullptr && diff->BreaksTracking();
    (void)hook(key);
  };

  if (track_ != nullptr) {
    const oxbeam1::KID observed = u_->GetEldestKID();
    const oxbeam1::KID tracked = track_->GetEldestKID();
    if (observed != tracked) {
      auto diff = std::make_shared<TrackDiffNewEldest>(tracked, observed);
      res_->KeyDiffs.push_back(diff);
      display(observed, diff);
    }
  }

  const std::vector<oxbeam1::KID> found = u_->GetActivePGPKIDs(true);
  std::vector<TrackedKey> tracked_keys;
  if (track_ != nullptr) tracked_keys = track_->GetTrackedKeys();
  std::set<oxbeam1::KID> tracked_kids;
  for (const TrackedKey& key : tracked_keys) tracked_kids.insert(key.KID);

  for (const oxbeam1::KID& kid : found) {
    if (track_ == nullptr) {
      display(kid, nullptr);
    } else if (!tracked_kids.contains(kid)) {
      auto diff = std::make_shared<TrackDiffNew>();
      res_->KeyDiffs.push_back(diff);
      display(kid, diff);
    } else {
      // An unchanged key is shown with a TrackDiffNone but not added to KeyDiffs, which holds
      // changes alone.
      display(kid, std::make_shared<TrackDiffNone>());
    }
  }

  const std::set<oxbeam1::KID> found_kids(found.begin(), found.end());
  // The reverse pass: with keys 3 and 4 tracked and 3 and 5 found, it reports 4, after the pass
  // above has marked 5 as new.
  for (const TrackedKey& key : tracked_keys) {
    if (found_kids.contains(key.KID)) continue;
    // The key family may know no fingerprint for a lost key; a default-constructed one is used
    // then, so the revocation is still recorded.
    const PGPFingerprint fp = u_->GetPGPFingerprint(key.KID).value_or(PGPFingerprint());
    auto diff = std::make_shared<TrackDiffRevoked>(std::make_shared<FingerprintComponent>(fp));
    res_->KeyDiffs.push_back(diff);
    res_->Revoked.push_back(diff);
    display(key.KID, diff);
  }
}

void IdentifyState::initResultList() {
  std::shared_ptr<IdentityTable> table = u_->GetIDTable();
  if (table == nullptr) return;
  int position = 0;
  for (const std::shared_ptr<RemoteProofChainLink>& link : table->remoteProofLinks.Active()) {
    auto check = std::make_shared<LinkCheckResult>();
    check->link = link;
    check->trackedProofState = oxbeam1::ProofState::NONE;
    check->position = position++;
    res_->ProofChecks.push_back(std::move(check));
  }
}

void IdentifyState::computeTrackDiffs() {
  if (track_ == nullptr) return;
  G().GetLog()->Debug("| with tracking %v", SetText(track_->set()));
  for (const std::shared_ptr<LinkCheckResult>& check : res_->ProofChecks) {
    check->diff = check->link->ComputeTrackDiff(track_->ids());
    const std::string id = check->link->ToIDString();
    // The state is looked up by exact ID, while the diff has its own comparison: with "AL@twitter"
    // tracked and "al@twitter" found, the diff is NONE and so is the state.
    check->trackedProofState = track_->GetProofState(id);
    if (tmpTrack_ != nullptr) {
      check->tmpTrackedProofState = tmpTrack_->GetProofState(id);
      check->tmpTrackExpireTime = tmpTrack_->GetTmpExpireTime();
    }
  }
}

void IdentifyState::computeRevokedProofs() {
  if (track_ == nullptr) return;
  const TrackSet found = res_->TrackSet();
  for (const TrackIDComponentPtr& missing : track_->set().Subtract(found)) {
    if (missing->GetProofState() != oxbeam1::ProofState::OK) continue;
    res_->RevokedDetails.push_back(ExportTrackIDComponentToRevokedProof(missing));
    TrackDiffPtr diff;
    // A temporary track that lacks the component too turns the loss into a snoozed revocation. If
    // it holds the component, or there is no temporary track, the revocation is a plain one.
    // RevokedDetails has the proof either way.
    if (tmpTrack_ != nullptr && !tmpTrack_->set().HasMember(*missing)) {
      diff = std::make_shared<TrackDiffSnoozedRevoked>(missing);
    } else {
      diff = std::make_shared<TrackDiffRevoked>(missing);
    }
    res_->Revoked.push_back(std::move(diff));
  }
}

}  // namespace libob
