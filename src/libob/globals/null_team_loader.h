// The team loader of a process without team support: every query fails with
// "null team loader"; notifications are accepted and ignored. The global
// context installs it when no team loader maker is set.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libob/globals/components.h"
#include "libob/globals/global_context.h"

namespace libob {

class NullTeamLoader : public TeamLoader, public Contextified {
 public:
  using Contextified::Contextified;

  base::Error OnLogout() override { return {}; }
  base::Result<std::vector<oxbeam1::UserVersion>> ImplicitAdmins(const base::Context& ctx,
                                                                 const oxbeam1::TeamID& id) override;
  base::Result<std::shared_ptr<oxbeam1::TeamData>> Load(const base::Context& ctx,
                                                        const oxbeam1::LoadTeamArg& arg) override;
  base::Result<oxbeam1::TeamName> MapIDToName(const base::Context& ctx, const oxbeam1::TeamID& id) override;
  base::Error NotifyTeamRename(const base::Context&, const oxbeam1::TeamID&, const std::string&) override {
    return {};
  }
  base::Error VerifyTeamName(const base::Context& ctx, const oxbeam1::TeamID& id,
                             const oxbeam1::TeamName& name) override;
};

}  // namespace libob
