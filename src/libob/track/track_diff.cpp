#include "libob/track/track_diff.h"

#include "base/format.h"

namespace libob {

std::string TrackDiffNewEldest::ToDisplayString() const {
  if (tracked.IsNil()) return base::Format("No key when followed; established new eldest key %s", observed.String());
  return base::Format("Account reset! Old key was %s; new key is %s", tracked.String(), observed.String());
}

}  // namespace libob
