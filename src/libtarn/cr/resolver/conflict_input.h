// One input of a conflict resolver: the newest unmerged and merged revisions
// the engine has seen.
#pragma once

#include <string>

#include "base/format.h"
#include "tarnmd/revision.h"

namespace libtarn {

struct conflictInput {
  tarnmd::Revision unmerged{};
  tarnmd::Revision merged{};

  // "{unmerged:%d merged:%d}".
  std::string String() const { return base::Format("{unmerged:%d merged:%d}", unmerged, merged); }
  friend bool operator==(const conflictInput&, const conflictInput&) = default;
};

inline void FormatValue(std::string& out, const conflictInput& in, const base::FormatSpec&) { out += in.String(); }

}  // namespace libtarn
