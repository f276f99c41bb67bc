/*
 * Derives the printable and comparable forms of a resolution result; the user forms share one
 * lower-casing, so a stored "Alice" comes out as "alice".
 */
#include "libob/resolver/resolve_result.h"

#include "base/format.h"
#include "libob/util/text.h"
#include "protocol/oxbeam1/team_name.h"

namespace libob {

std::string ResolveResult::GetNormalizedUsername() const { return ToLowerASCII(resolvedObUsername); }

std::string ResolveResult::GetNormalizedQueriedUsername() const { return ToLowerASCII(queriedObUsername); }

oxbeam1::User ResolveResult::User() const {
  oxbeam1::User u;
  u.Uid = uid;
  u.Username = GetNormalizedUsername();
  return u;
}

oxbeam1::UserOrTeamLite ResolveResult::UserOrTeam() const {
  oxbeam1::UserOrTeamLite out;
  if (uid.Exists()) {
    out.Id = uid.AsUserOrTeam();
    out.Name = GetNormalizedUsername();
  } else if (teamID.Exists()) {
    out.Id = teamID.AsUserOrTeam();
    // The parts are joined by dots: "acme" and "eng" give "acme.eng".
    out.Name = oxbeam1::String(resolvedTeamName);
  }
  return out;
}

std::string ResolveResult::String() const {
  // Without an error the err field reads "ok"; names and the body are left out.
  return base::Format("{uid:%s teamID:%s err:%s mutable:%v}", uid, teamID, err ? err.Message() : "ok", mutable_);
}

}  // namespace libob
