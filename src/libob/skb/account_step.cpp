#include "libob/skb/account_step.h"

#include "libob/globals/components.h"
#include "libob/globals/login_context.h"

namespace libob {

base::Error WithAccount(GlobalContext& g, LoginContext* lctx, std::string_view name,
                        const std::function<void(LoginContext&)>& fn) {
  if (lctx != nullptr) {
    fn(*lctx);
    return {};
  }
  std::shared_ptr<LoginState> state = g.GetLoginState();
  if (!state) return base::NewError("no login state");
  return state->Account(fn, name);
}

base::Error WithStreamCache(GlobalContext& g, LoginContext* lctx,
                            const std::function<void(PassphraseStreamCache*)>& fn) {
  return WithAccount(g, lctx, "PassphraseStreamCache", [&](LoginContext& a) { fn(a.PassphraseStreamCache()); });
}

}  // namespace libob
