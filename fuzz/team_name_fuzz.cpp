// Reads arbitrary bytes as a team name. What parses prints back to itself,
// also as the assertion "name@team"; it holds only checked lower-case parts
// and walks the team tree without failing hard; a root team ID is always a
// valid team ID.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "libob/assertion/atoms.h"
#include "protocol/oxbeam1/team_name.h"
#include "protocol/oxbeam1/user_or_team_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto Check = [](bool ok) {
    if (!ok) std::abort();
  };
  std::string_view input(reinterpret_cast<const char*>(data), size);
  base::Result<oxbeam1::TeamName> name = oxbeam1::TeamNameFromString(input);
  if (!name.ok()) {
    Check(!name.error().Message().empty());
    return 0;
  }
  for (const auto& part : name->Parts) {
    Check(part.size() >= 2 && part.size() <= 16);
    for (char c : part) Check(!(c >= 'A' && c <= 'Z'));
  }
  std::string text = oxbeam1::String(*name);
  base::Result<oxbeam1::TeamName> again = oxbeam1::TeamNameFromString(text);
  Check(again.ok() && oxbeam1::Eq(*again, *name));

  // The assertion form: "team:" + the input, printed, read again.
  base::Result<libob::AssertionURLPtr> url = libob::ParseAssertionURL(nullptr, "team:" + std::string(input), true);
  Check(url.ok());
  const std::string printed = (*url)->String();
  base::Result<libob::AssertionURLPtr> reread = libob::ParseAssertionURL(nullptr, printed, true);
  Check(reread.ok() && (*reread)->String() == printed && (*reread)->ToTeamName() == *name);

  Check(oxbeam1::TeamIDFromString(oxbeam1::ToTeamID(*name).String()).ok());
  (void)oxbeam1::Parent(*name);
  (void)oxbeam1::SwapLastPart(*name, input.substr(0, 20));
  (void)oxbeam1::Append(*name, input.substr(input.size() / 2));
  return 0;
}
