#include "libtarn/vevuv/charged_to.h"

namespace libtarn {

base::Result<oxbeam1::UserOrTeamID> chargedToForTLF(const base::Context& ctx, CurrentSessionGetter& sessionGetter,
                                                    teamRootIDGetter& rootIDGetter, const TlfHandleView& h) {
  if (h.Type() == tlf::Type::SingleTeam) {
    // A writer that is no team, which only a broken handle holds, is an error
    // rather than an abort.
    TARN_ASSIGN_OR_RETURN(oxbeam1::TeamID team, h.FirstResolvedWriter().AsTeam());
    if (!team.IsSubTeam()) return team.AsUserOrTeam();
    TARN_ASSIGN_OR_RETURN(oxbeam1::TeamID root, rootIDGetter.GetTeamRootID(ctx, team));
    return root.AsUserOrTeam();
  }
  TARN_ASSIGN_OR_RETURN(SessionInfo session, sessionGetter.GetCurrentSession(ctx));
  return session.UID.AsUserOrTeam();
}

}  // namespace libtarn
