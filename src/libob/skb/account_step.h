// One step on the logged-in account: on the given login context when the
// caller already runs inside a login-state account request, else as a named
// request of the login state.
#pragma once

#include <functional>
#include <string_view>

#include "libob/globals/global_context.h"

namespace libob {

class LoginContext;
class PassphraseStreamCache;

// The request's own error; an error when there is no login state.
base::Error WithAccount(GlobalContext& g, LoginContext* lctx, std::string_view name,
                        const std::function<void(LoginContext&)>& fn);
// The account's stream cache, which may be none.
base::Error WithStreamCache(GlobalContext& g, LoginContext* lctx,
                            const std::function<void(PassphraseStreamCache*)>& fn);

}  // namespace libob
