/*
 * Fills a table with the addresses of free functions, one for each part of the client library that
 * the program can make, and returns it by value. Filling it creates no part: a maker runs only
 * when someone calls through its slot. The order of the assignments therefore has no effect,
 * whatever the parts need from each other at run time. One slot goes through a local adapter,
 * because its maker needs a key ring besides the context.
 */
#include "libob/startup/client_makers.h"

#include <memory>

#include "libob/apiengine/engines.h"
#include "libob/device/active_device.h"
#include "libob/globals/global_context.h"
#include "libob/gpg/gpg_cli.h"
#include "libob/identify/identify2_cache.h"
#include "libob/loaduser/full_self_cacher.h"
#include "libob/loaduser/load_user.h"
#include "libob/login/login_state.h"
#include "libob/merkle/merkle_client.h"
#include "libob/notify/notify_router.h"
#include "libob/peruserkey/per_user_keyring.h"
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

// Only the merkle-root signing keys that the settings name are trusted.
std::shared_ptr<MerkleClient> NewConfiguredMerkleClient(GlobalContext& g) {
  // The key IDs are read from the environment when the maker is called, not when the table is
  // filled, so the settings must be loaded by then.
  return NewMerkleClient(g, std::make_shared<SpecialKeyRing>(g.GetEnv().GetMerkleKIDs(), &g));
}

}  // namespace

ComponentMakers ClientLibraryMakers() {
  ComponentMakers m;
  m.NewActiveDevice = &NewActiveDevice;
  m.NewLoginState = &NewContextLoginState;
  m.NewResolver = &NewResolver;
  m.NewUPAKLoader = &NewUPAKLoader;
  m.NewFullSelfer = &NewFullSelfer;
  m.NewTrackCache = &NewTrackCache;
  m.NewIdentify2Cache = &NewIdentify2Cache;
  m.NewProofCache = &NewProofCache;
  m.NewLinkCache = &NewContextLinkCache;
  m.NewUserCardCache = &NewUserCardCache;
  // The adapter takes the context alone, as the slot's caller passes it; NewMerkleClient also
  // wants the key ring.
  m.NewMerkleClient = &NewConfiguredMerkleClient;
  m.NewSocket = &NewSocket;
  m.NewKeyrings = &NewKeyrings;
  m.NewAPIEngines = &NewAPIEngines;
  m.NewConnectionManager = &NewConnectionManager;
  m.NewNotifyRouter = &NewNotifyRouter;
  m.NewSecretStoreLocked = &NewSecretStoreLocked;
  m.NewPerUserKeyring = &NewPerUserKeyring;
  m.NewGpgCLI = &NewGpgCLI;
  m.LoadUser = &LoadContextUser;
  m.NewRPCLogFactory = &NewRPCLogFactory;
  m.GetConfiguredAccounts = &GetContextConfiguredAccounts;
  m.NewSecureMorwick = &NewContextSecureMorwick;
  return m;
}

}  // namespace libob
