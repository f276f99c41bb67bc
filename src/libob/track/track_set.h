// TrackSet: the identity components of a track statement, by ID string, and
// the service keys of those that go by service alone. A value: copies share
// the two maps, which are only added to while the set is being built.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "libob/track/track_id_component.h"

namespace libob {

class TrackSet {
 public:
  TrackSet();

  void Add(TrackIDComponentPtr component);
  bool HasMember(const TrackIDComponent& component) const;
  // The components that `other` lacks, in no meaningful order.
  std::vector<TrackIDComponentPtr> Subtract(const TrackSet& other) const;
  // Whether both hold as many components (services are not compared).
  bool LenEq(const TrackSet& other) const;
  // NONE when no component has this ID string.
  oxbeam1::ProofState GetProofState(const std::string& id) const;

  const std::unordered_map<std::string, TrackIDComponentPtr>& ids() const { return *ids_; }

 private:
  std::shared_ptr<std::unordered_map<std::string, TrackIDComponentPtr>> ids_;
  std::shared_ptr<std::unordered_map<std::string, bool>> services_;
};

}  // namespace libob
