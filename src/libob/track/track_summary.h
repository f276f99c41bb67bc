// TrackSummary: when a track statement was made and whether it came from the
// sig chain or from this machine.
#pragma once

#include <string>

#include "base/time.h"

namespace libob {

class TrackSummary {
 public:
  TrackSummary() = default;
  TrackSummary(base::Time time, bool isRemote, std::string username = {})
      : time(time), isRemote(isRemote), username(std::move(username)) {}

  bool IsRemote() const { return isRemote; }
  base::Time GetCTime() const { return time; }
  const std::string& Username() const { return username; }

  base::Time time;
  bool isRemote = false;
  std::string username;
};

}  // namespace libob
