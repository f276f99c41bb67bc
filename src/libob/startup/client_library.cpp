#include "libob/startup/client_library.h"

#include <memory>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/format.h"
#include "libob/globals/components.h"
#include "libob/globals/global_context.h"
#include "libob/idtable/stored_sig_hints.h"
#include "libob/keyfamily/pgp_keys.h"
#include "libob/keyrings/secret_keys.h"
#include "libob/loaduser/load_user.h"
#include "libob/pgp/key_bundle.h"
#include "libob/pgp/key_family_ops.h"
#include "libob/pgp/parsed_sig.h"
#include "libob/resolver/resolver.h"
#include "libob/skb/keyrings.h"

namespace libob {
namespace {

// The user loader resolves names through the context's resolver.
base::Result<ResolvedUser> ResolveThroughContext(GlobalContext& g, const base::Context&, const std::string& name) {
  auto* resolver = dynamic_cast<ResolverImpl*>(g.GetResolver().get());
  if (resolver == nullptr) return base::NewError("no resolver configured");
  ResolveResult res = resolver->ResolveWithBody(name);
  if (res.GetError()) return res.GetError();
  return ResolvedUser{res.GetUID(), res.GetBody(), NewNormalizedUsername(res.GetNormalizedQueriedUsername())};
}

// The hooks of the parts that sit below the context's makers.
void SetClientHooks() {
  UserLoaderHooks& hooks = LoaderHooks();
  hooks.resolve = &ResolveThroughContext;
  hooks.loadSigHints = &LoadUserSigHints;
  InstalledKeyringFunctions() = SKBKeyringFunctions();
  InstallPGPKeyParser();
  InstallPGPSigReader();
  InstallPGPKeyOps(NewPGPBundleKeyOps());
}

}  // namespace

base::Error StartClientLibrary(GlobalContext& g, ComponentMakers makers) {
  Makers() = std::move(makers);
  SetClientHooks();
  g.Init();
  const std::pair<std::string_view, base::Error (GlobalContext::*)()> steps[] = {
      {"ConfigureConfig", &GlobalContext::ConfigureConfig},
      {"ConfigureLogging", &GlobalContext::ConfigureLogging},
      {"ConfigureSecretStore", &GlobalContext::ConfigureSecretStore},
      {"ConfigureCaches", &GlobalContext::ConfigureCaches},
      {"ConfigureMerkleClient", &GlobalContext::ConfigureMerkleClient},
      {"ConfigureAPI", &GlobalContext::ConfigureAPI},
      {"ConfigureKeyring", &GlobalContext::ConfigureKeyring},
  };
  for (const auto& [name, step] : steps) {
    if (base::Error err = (g.*step)()) return base::Errorf("client library start-up: %s: %s", name, err);
  }
  return {};
}

}  // namespace libob
