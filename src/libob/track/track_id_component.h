// TrackIDComponent: one thing a track statement remembers about the followed
// user (a remote proof, a PGP key, a checked proof link). Components are
// shared and read-only once made.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "protocol/oxbeam1/enums.h"

namespace libob {

class TrackIDComponent {
 public:
  virtual ~TrackIDComponent() = default;
  virtual oxbeam1::ProofState GetProofState() const = 0;
  virtual oxbeam1::ProofType GetProofType() const = 0;
  // A later component of the same service supersedes an earlier one, so set
  // membership goes by the service key alone.
  virtual bool LastWriterWins() const = 0;
  // The component's identity, its key in a track set.
  virtual std::string ToIDString() const = 0;
  // The service key and the value (for a remote proof: service and name).
  virtual std::pair<std::string, std::string> ToKeyValuePair() const = 0;
};

using TrackIDComponentPtr = std::shared_ptr<const TrackIDComponent>;

}  // namespace libob
