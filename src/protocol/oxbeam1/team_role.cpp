#include "protocol/oxbeam1/team_role.h"

namespace oxbeam1 {

base::Result<std::string> String(const TeamInviteType& t) {
  base::Result<TeamInviteCategory> c = t.C();
  if (!c.ok()) return {std::string(), c.error()};
  switch (*c) {
    case TeamInviteCategory::UNKNOWN: return t.Unknown();
    case TeamInviteCategory::OXBEAM: return std::string("oxbeam");
    case TeamInviteCategory::EMAIL: return std::string("email");
    case TeamInviteCategory::SBS: return std::string(t.Sbs());
    default: return std::string();
  }
}

}  // namespace oxbeam1
