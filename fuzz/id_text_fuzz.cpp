// Reads arbitrary bytes as a user ID and as a team ID. What parses prints back
// as it was, reads again as the same ID, and is an ID of its kind.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/oxbeam1/user_or_team_id.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

template <typename Id>
void RoundTrip(std::string_view input, base::Result<Id> (*parse)(std::string_view),
               bool (oxbeam1::UserOrTeamID::*is_kind)() const) {
  base::Result<Id> id = parse(input);
  if (!id.ok()) {
    Check(!id.error().Message().empty() && id->IsNil());
    return;
  }
  Check(id->String() == input);
  base::Result<Id> again = parse(id->String());
  Check(again.ok() && again->Equal(*id));
  Check((id->AsUserOrTeam().*is_kind)() && id->ToBytes().size() == 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  RoundTrip<oxbeam1::UID>(input, &oxbeam1::UIDFromString, &oxbeam1::UserOrTeamID::IsUser);
  RoundTrip<oxbeam1::TeamID>(input, &oxbeam1::TeamIDFromString, &oxbeam1::UserOrTeamID::IsTeamOrSubteam);
  return 0;
}
