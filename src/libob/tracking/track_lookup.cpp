#include "libob/tracking/track_lookup.h"

#include "libob/globals/global_context.h"

namespace libob {

TrackLookup::TrackLookup(std::shared_ptr<const TrackChainLink> link)
    : link_(std::move(link)), trackerSeqno_(link_->GetSeqno()) {
  for (ServiceBlock& block : link_->ToServiceBlocks()) {
    auto [typ, id] = block.ToKeyValuePair();
    ids_[typ].push_back(id);
    set_.Add(std::make_shared<ServiceBlockComponent>(std::move(block)));
  }
}

std::shared_ptr<TrackLookup> NewTrackLookup(std::shared_ptr<const TrackChainLink> link) {
  return std::make_shared<TrackLookup>(std::move(link));
}

TrackSummary TrackLookup::ToSummary() const { return TrackSummary(GetCTime(), IsRemote()); }

std::vector<TrackedKey> TrackLookup::GetTrackedKeys() const {
  base::Result<std::vector<TrackedKey>> keys = link_->GetTrackedKeys();
  if (!keys.ok()) {
    libob::G().GetLog()->Warning("Error in lookup of tracked PGP fingerprints: %s", keys.error());
    return {};
  }
  return *keys;
}

oxbeam1::KID TrackLookup::GetEldestKID() const {
  base::Result<oxbeam1::KID> kid = link_->GetEldestKID();
  if (!kid.ok()) {
    libob::G().GetLog()->Warning("Error in lookup of eldest KID: %s", kid.error());
    return oxbeam1::KID();
  }
  return *kid;
}

}  // namespace libob
