// The user ID that stands for every user as the only reader of a public folder.
#pragma once

#include "protocol/oxbeam1/user_or_team_id.h"

namespace oxbeam1 {

inline const UID& PublicUID() {
  static const UID* uid = new UID("ffffffffffffffffffffffffffffff00");
  return *uid;
}

}  // namespace oxbeam1
