#include "libob/globals/null_team_loader.h"

#include "protocol/oxbeam1/teams.h"
#include "protocol/oxbeam1/upak.h"

namespace libob {
namespace {

base::Error NullTeamLoaderError() { return base::NewError("null team loader"); }

}  // namespace

base::Result<std::vector<oxbeam1::UserVersion>> NullTeamLoader::ImplicitAdmins(const base::Context&,
                                                                               const oxbeam1::TeamID&) {
  return NullTeamLoaderError();
}

base::Result<std::shared_ptr<oxbeam1::TeamData>> NullTeamLoader::Load(const base::Context&,
                                                                      const oxbeam1::LoadTeamArg&) {
  return NullTeamLoaderError();
}

// The empty name goes back beside the error.
base::Result<oxbeam1::TeamName> NullTeamLoader::MapIDToName(const base::Context&, const oxbeam1::TeamID&) {
  return base::Result<oxbeam1::TeamName>(oxbeam1::TeamName(), NullTeamLoaderError());
}

base::Error NullTeamLoader::VerifyTeamName(const base::Context&, const oxbeam1::TeamID&, const oxbeam1::TeamName&) {
  return NullTeamLoaderError();
}

}  // namespace libob
