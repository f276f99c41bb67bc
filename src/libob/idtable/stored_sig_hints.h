// A user's sig hints as the user record and its loader see them, kept in the
// local database.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/result.h"
#include "libob/idtable/sig_hints_view.h"

namespace libob {

class GlobalContext;

std::shared_ptr<UserSigHints> UserSigHintsOf(std::shared_ptr<SigHints> hints);

// The stored hints of `uid`: version 0 and no hints when none are stored,
// none at all when the program keeps no local database.
base::Result<std::shared_ptr<UserSigHints>> LoadUserSigHints(GlobalContext& g, const base::Context& ctx,
                                                             const oxbeam1::UID& uid);

}  // namespace libob
