#include "libob/track/track_set.h"

namespace libob {

TrackSet::TrackSet()
    : ids_(std::make_shared<std::unordered_map<std::string, TrackIDComponentPtr>>()),
      services_(std::make_shared<std::unordered_map<std::string, bool>>()) {}

void TrackSet::Add(TrackIDComponentPtr component) {
  if (component->LastWriterWins()) (*services_)[component->ToKeyValuePair().first] = true;
  (*ids_)[component->ToIDString()] = std::move(component);
}

bool TrackSet::HasMember(const TrackIDComponent& component) const {
  if (component.LastWriterWins()) return services_->contains(component.ToKeyValuePair().first);
  return ids_->contains(component.ToIDString());
}

std::vector<TrackIDComponentPtr> TrackSet::Subtract(const TrackSet& other) const {
  std::vector<TrackIDComponentPtr> out;
  for (const auto& [id, component] : *ids_) {
    if (!other.HasMember(*component)) out.push_back(component);
  }
  return out;
}

bool TrackSet::LenEq(const TrackSet& other) const { return ids_->size() == other.ids_->size(); }

oxbeam1::ProofState TrackSet::GetProofState(const std::string& id) const {
  auto it = ids_->find(id);
  return it == ids_->end() ? oxbeam1::ProofState::NONE : it->second->GetProofState();
}

}  // namespace libob
