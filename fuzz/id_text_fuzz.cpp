// Reads arbitrary bytes as a user ID and as a team ID. What parses prints back
// as it was, reads again as the same ID, and is an ID of its kind.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/oxbeam1/user_or_team_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto Check = [](bool ok) {
    if (!ok) std::abort();
  };
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (base::Result<oxbeam1::UID> uid = oxbeam1::UIDFromString(input); uid.ok()) {
    Check(uid->String() == input);
    base::Result<oxbeam1::UID> again = oxbeam1::UIDFromString(uid->String());
    Check(again.ok() && again->Equal(*uid));
    Check(uid->AsUserOrTeam().IsUser() && uid->ToBytes().size() == 16);
  } else {
    Check(!uid.error().Message().empty() && uid->IsNil());
  }
  if (base::Result<oxbeam1::TeamID> team = oxbeam1::TeamIDFromString(input); team.ok()) {
    Check(team->String() == input);
    base::Result<oxbeam1::TeamID> again = oxbeam1::TeamIDFromString(team->String());
    Check(again.ok() && again->Eq(*team));
    Check(team->AsUserOrTeam().IsTeamOrSubteam() && team->ToBytes().size() == 16);
  } else {
    Check(!team.error().Message().empty());
  }
  return 0;
}
