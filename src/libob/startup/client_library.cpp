#include "libob/startup/client_library.h"

#include <memory>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/format.h"
#include "libob/apiengine/engines.h"
#include "libob/device/active_device.h"
#include "libob/globals/components.h"
#include "libob/gpg/gpg_cli.h"
#include "libob/identify/identify2_cache.h"
#include "libob/idtable/stored_sig_hints.h"
#include "libob/keyfamily/pgp_keys.h"
#include "libob/loaduser/full_self_cacher.h"
#include "libob/loaduser/load_user.h"
#include "libob/login/login_state.h"
#include "libob/merkle/merkle_client.h"
#include "libob/notify/notify_router.h"
#include "libob/peruserkey/per_user_keyring.h"
#include "libob/pgp/key_bundle.h"
#include "libob/pgp/key_family_ops.h"
#include "libob/pgp/parsed_sig.h"
#include "libob/proofs/proof_cache.h"
#include "libob/resolver/resolver.h"
#include "libob/secretstore/secret_store.h"
#include "libob/sigchain/link_cache.h"
#include "libob/skb/keyrings.h"
#include "libob/socket/socket.h"
#include "libob/specialkeys/special_key_ring.h"
#include "libob/track/track_cache.h"
#include "libob/upak/cached_upak_loader.h"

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

// Only the merkle-root signing keys that the settings name are trusted.
std::shared_ptr<MerkleKeyring> ConfiguredMerkleKeys(GlobalContext& g) {
  return std::make_shared<SpecialKeyRing>(g.GetEnv().GetMerkleKIDs(), &g);
}

// Puts back every slot that was filled before the parts were installed.
template <typename... Slots>
void KeepFilled(const ComponentMakers& before, Slots... slots) {
  ComponentMakers& now = Makers();
  ((before.*slots ? void(now.*slots = before.*slots) : void()), ...);
}

void InstallClientParts() {
  const ComponentMakers before = Makers();
  InstallDeviceMakers();
  InstallLoginMakers();
  InstallResolverMaker();
  InstallUPAKLoaderMaker();
  InstallFullSelferMaker();
  InstallTrackCacheMakers();
  InstallIdentify2CacheMaker();
  InstallProofCacheMaker();
  InstallLinkCacheMaker();
  InstallMerkleClientMaker(&ConfiguredMerkleKeys);
  InstallSocketMakers();
  InstallKeyringMakers();
  InstallAPIMakers();
  InstallNotifyMakers();
  InstallSecretStoreMakers();
  InstallPerUserKeyringMaker();
  InstallGpgMakers();
  InstallUserLoader();
  using M = ComponentMakers;
  KeepFilled(before, &M::NewActiveDevice, &M::NewLoginState, &M::NewResolver, &M::NewUPAKLoader, &M::NewTeamLoader,
             &M::NewFullSelfer, &M::NewTrackCache, &M::NewIdentify2Cache, &M::NewProofCache, &M::NewLinkCache,
             &M::NewUserCardCache, &M::NewMerkleClient, &M::NewSocket, &M::NewKeyrings, &M::NewAPIEngines,
             &M::NewConnectionManager, &M::NewNotifyRouter, &M::NewSecretStoreLocked, &M::NewPerUserKeyring,
             &M::NewGpgCLI, &M::LoadUser, &M::NewRPCLogFactory, &M::GetConfiguredAccounts, &M::MakeAssertionContext,
             &M::NewSecureMorwick);

  UserLoaderHooks& hooks = LoaderHooks();
  if (!hooks.resolve) hooks.resolve = &ResolveThroughContext;
  if (!hooks.loadSigHints) hooks.loadSigHints = &LoadUserSigHints;
  InstallPGPKeyParser();
  InstallPGPSigReader();
  InstallPGPKeyOps(NewPGPBundleKeyOps());
}

}  // namespace

base::Error StartClientLibrary(GlobalContext& g) {
  InstallClientParts();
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
