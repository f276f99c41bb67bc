// What the errors and the charge-to rule read of a resolved folder handle.
// The folder handle implements it.
#pragma once

#include <string>

#include "protocol/oxbeam1/identifiers.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tlf/type.h"

namespace libtarn {

class TlfHandleView {
 public:
  virtual ~TlfHandleView() = default;
  // The canonical folder name, such as "alice,bob".
  virtual oxbeam1::CanonicalTlfName GetCanonicalName() const = 0;
  // "/oxbeam/" with the type's path word, "/" and the canonical name.
  virtual std::string GetCanonicalPath() const = 0;
  virtual tlf::Type Type() const = 0;
  // The first resolved writer in sorted order; the team of a team folder.
  virtual oxbeam1::UserOrTeamID FirstResolvedWriter() const = 0;
};

}  // namespace libtarn
