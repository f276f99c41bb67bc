// ResolveResult: what one resolution of an assertion found, a user ID with
// the user name where known or a team ID with the team name, or why it
// failed. A value; the body is the user's record from a server lookup only.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/time.h"
#include "jsonw/wrapper.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/teams.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libob {

class ResolveResult {
 public:
  oxbeam1::UID GetUID() const { return uid; }
  // The ID and the lower-cased name.
  oxbeam1::User User() const;
  // The user's ID and lower-cased name, else the team's ID and dotted name,
  // else an empty record.
  oxbeam1::UserOrTeamLite UserOrTeam() const;
  const std::string& GetUsername() const { return resolvedObUsername; }
  std::string GetNormalizedUsername() const;
  std::string GetNormalizedQueriedUsername() const;
  bool WasTeamIDAssertion() const { return queriedByTeamID; }
  oxbeam1::TeamID GetTeamID() const { return teamID; }
  const oxbeam1::TeamName& GetTeamName() const { return resolvedTeamName; }
  // A plain user name or a user ID was asked for.
  bool WasOBAssertion() const { return !queriedObUsername.empty() || queriedByUID; }
  const base::Error& GetError() const { return err; }
  const std::optional<jsonw::Wrapper>& GetBody() const { return body; }
  bool HasPrimaryKey() const { return uid.Exists() || teamID.Exists(); }
  // "{uid:%s teamID:%s err:%s mutable:%v}".
  std::string String() const;

  oxbeam1::UID uid;
  oxbeam1::TeamID teamID;
  std::optional<jsonw::Wrapper> body;
  base::Error err;
  std::string queriedObUsername;
  bool queriedByUID = false;
  std::string resolvedObUsername;
  bool queriedByTeamID = false;
  oxbeam1::TeamName resolvedTeamName;
  base::Time cachedAt;
  // The answer may change over time.
  bool mutable_ = false;
};

}  // namespace libob
