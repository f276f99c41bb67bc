// The merged revision history of one folder, one summary per revision, as
// the folder's update-history control file shows it; JSON keys are the field
// names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/time.h"

namespace libtarn {

struct OpSummary {
  std::string Op;
  std::vector<std::string> Refs;
  std::vector<std::string> Unrefs;
  // Old pointer to new pointer.
  std::map<std::string, std::string> Updates;
};

struct UpdateSummary {
  int64_t Revision = 0;
  base::Time Date;
  std::string Writer;
  uint64_t LiveBytes = 0;
  std::vector<OpSummary> Ops;
};

struct TLFUpdateHistory {
  // Both empty when the folder has no revisions.
  std::string ID;
  std::string Name;
  // Oldest first.
  std::vector<UpdateSummary> Updates;
};

// The JSON form: keys in field order, `Date` as RFC 3339 with nanoseconds and
// the zone offset, each `Updates` map in byte order of its keys.
base::Result<std::string> EncodeUpdateHistoryJSON(const TLFUpdateHistory& history);

}  // namespace libtarn
