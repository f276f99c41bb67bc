/*
 * Turns a request into a user through helpers that share one mutable argument: checkUIDName and
 * resolveUID fill in arg.uid, and the later steps go by that UID. loadUser then picks the source,
 * a stored record if it is fresh and no reload is forced, else the server, and attaches the merkle
 * leaf. LoadUser runs the checks on the result in a fixed order and leaves through its done
 * lambda, which records the error, attaches the load's context and sends any change notice. Name
 * resolution and sig hints come in through LoaderHooks, so loading by UID needs no resolver.
 */
#include "libob/loaduser/load_user.h"

#include "base/format.h"
#include "base/stack_text.h"
#include "libob/api/api.h"
#include "libob/api/http_args.h"
#include "libob/env/env.h"
#include "libob/errors/identify_errors.h"
#include "libob/errors/key_errors.h"
#include "libob/globals/login_context.h"
#include "libob/localdb/json_local_db.h"
#include "libob/merkle/merkle_client.h"
#include "libob/util/log_tags.h"
#include "libob/util/trace.h"
#include "logger/logger.h"

namespace libob {

namespace {

oxbeam1::UID myUID(GlobalContext& g, LoginContext* lctx) { return lctx != nullptr ? lctx->GetUID() : g.GetMyUID(); }

// Leaves arg with a UID or a non-empty Name, or returns an error. A UID already present wins: Name
// and self are then not compared with it. For self without a known UID, the configured username
// goes into arg.Name and is resolved like any other name.
base::Error checkUIDName(GlobalContext& g, LoadUserRequest& arg) {
  if (arg.uid.Exists()) return {};
  if (arg.Name.empty() && !arg.self) return base::NewError("no username given to LoadUser");
  if (!arg.Name.empty() && arg.self) return base::NewError("If loading self, can't provide a username");
  if (!arg.self) return {};
  arg.uid = myUID(g, arg.login_context);
  if (arg.uid.Exists()) return {};
  arg.Name = g.GetEnv().GetUsername().String();
  if (arg.Name.empty()) return SelfNotFoundError("could not find UID or username for self");
  return {};
}

// On success arg.uid is set, and callers must read it there: when the UID was known beforehand,
// the returned ResolvedUser is empty, with no UID, body or queried name.
base::Result<ResolvedUser> resolveUID(GlobalContext& g, const base::Context& ctx, LoadUserRequest& arg) {
  if (arg.uid.Exists()) return ResolvedUser();
  if (arg.Name.empty()) return base::NewError("resolveUID: no uid or name");
  if (!LoaderHooks().resolve) return base::NewError("no resolver in this program");
  TARN_ASSIGN_OR_RETURN(ResolvedUser res, LoaderHooks().resolve(g, ctx, arg.Name));
  // A resolver may succeed and still give no UID; that counts as a failure here, so no later step
  // runs with an empty UID.
  if (!res.uid.Exists()) return base::NewError(base::Format("No resolution for name=%s", arg.Name));
  arg.uid = res.uid;
  return res;
}

// A user missing from the tree gives an empty optional if nothing is stored locally, but an error
// if local_exists is set, because a user already on record is expected to have a leaf. hints may
// be null.
base::Result<std::optional<MerkleUserLeaf>> lookupMerkleLeaf(const base::Context& ctx, GlobalContext& g,
                                                             const oxbeam1::UID& uid, bool local_exists,
                                                             UserSigHints* hints) {
  if (!uid.Exists()) return base::NewError("uid parameter for lookupMerkleLeaf empty");
  // The cast gives null both for an absent client and for one of another class, so both end in the
  // same error.
  auto* client = dynamic_cast<MerkleClientStandard*>(g.GetMerkleClient().get());
  if (client == nullptr) return base::NewError("no merkle client in this program");
  TARN_ASSIGN_OR_RETURN(MerkleUserLeaf leaf, client->LookupUser(ctx, HTTPArgs{{"uid", S(uid.String())}}, hints));
  if (leaf.uid.Exists()) return std::optional<MerkleUserLeaf>(std::move(leaf));
  if (local_exists) return base::NewError("User not found in server Merkle tree");
  return std::optional<MerkleUserLeaf>();
}

// refresh means that a stored record was found stale, which is what makes LoadUser announce a
// change. A first fetch or a forced reload of a fresh record leaves it false.
struct Loaded {
  std::shared_ptr<UserStandard> user;
  bool refresh = false;
};

base::Result<Loaded> loadUser(const base::Context& ctx, GlobalContext& g, const oxbeam1::UID& uid,
                              const std::optional<jsonw::Wrapper>& body, const std::shared_ptr<UserSigHints>& hints,
                              bool force, std::optional<MerkleUserLeaf> leaf) {
  auto log = g.GetLog();
  base::Result<std::shared_ptr<UserStandard>> local = LoadUserFromLocalStorage(ctx, g, uid);
  if (!local.ok()) log->CWarningf(ctx, "Failed to load %s from storage: %s", uid, local.error().Message());
  // A record that came with an error is still used.
  std::shared_ptr<UserStandard> user = local.has_value() ? *local : nullptr;
  // A leaf supplied by the caller saves the lookup. Otherwise the local record has to be read
  // first, since its presence decides whether a missing leaf is an error.
  if (!leaf) {
    TARN_ASSIGN_OR_RETURN(leaf, lookupMerkleLeaf(ctx, g, uid, user != nullptr, hints.get()));
  }
  Loaded out;
  bool fresh = false;
  if (user != nullptr) {
    // Without a leaf the stored record is compared with version 0.
    TARN_ASSIGN_OR_RETURN(fresh, user->CheckBasicsFreshness(leaf ? leaf->idVersion : 0));
    out.refresh = !fresh;
  } else {
    log->CDebugf(ctx, "| No local user stored for %s", uid);
  }
  log->CDebugf(ctx, "| Freshness: basics=%v; for %s", fresh, uid);
  if (!fresh || force) {
    // A failed fetch ends the load with its error; the stale local record is not used as a
    // fallback.
    TARN_ASSIGN_OR_RETURN(user, LoadUserFromServer(ctx, g, uid, body));
  }
  // Stored and fetched users alike get the leaf of this load, which LoadUser then reads back as
  // user->leaf for the match and the chain load.
  if (user != nullptr && leaf) user->leaf = *leaf;
  out.user = std::move(user);
  return out;
}

}  // namespace

base::Result<std::pair<std::shared_ptr<UserSigHints>, std::optional<MerkleUserLeaf>>> lookupSigHintsAndMerkleLeaf(
    const base::Context& ctx, GlobalContext& g, const oxbeam1::UID& uid) {
  base::Error err;
  TraceExit trace = g.CTrace(ctx, "lookupSigHintsAndMerkleLeaf", &err);
  std::shared_ptr<UserSigHints> hints;
  if (LoaderHooks().loadSigHints) {
    base::Result<std::shared_ptr<UserSigHints>> loaded = LoaderHooks().loadSigHints(g, ctx, uid);
    if (!loaded.ok()) return err = loaded.error();
    hints = *loaded;
  }
  // Passing true for local_exists turns a missing leaf into an error, so on success the returned
  // optional holds a leaf.
  base::Result<std::optional<MerkleUserLeaf>> leaf = lookupMerkleLeaf(ctx, g, uid, true, hints.get());
  if (!leaf.ok()) return err = leaf.error();
  return std::make_pair(hints, *leaf);
}

// Used in the trace name of LoadUser. NoCacheResult is printed as a constant false, and the body,
// leaf and hints are left out.
std::string LoadUserRequest::String() const {
  return base::Format(
      "{UID:%s Name:%q PublicKeyOptional:%v NoCacheResult:%v Self:%v ForceReload:%v ForcePoll:%v StaleOK:%v "
      "AbortIfSigchainUnchanged:%v CachedOnly:%v}",
      uid, Name, public_key_optional, false, self, force_reload, force_poll, stale_ok, AbortIfSigchainUnchanged,
      cached_only);
}

UserLoaderHooks& LoaderHooks() {
  // Built on first use and never destroyed, so the hooks can be reached from static initialisers
  // and during exit. Assigning a hook takes no lock, so it has to happen before loads run in
  // parallel.
  static auto* hooks = new UserLoaderHooks();
  return *hooks;
}

base::Result<std::shared_ptr<UserStandard>> LoadUserFromLocalStorage(const base::Context& ctx, GlobalContext& g,
                                                                     const oxbeam1::UID& uid) {
  auto log = g.GetLog();
  log->CDebugf(ctx, "+ LoadUserFromLocalStorage(%s)", uid);
  JSONLocalDb* db = g.GetLocalDb();
  if (db == nullptr) return base::NewError("no local database");
  TARN_ASSIGN_OR_RETURN(std::optional<jsonw::Wrapper> record, db->Get(DbKey{.Typ = kDBUser, .Key = uid.String()}));
  if (!record) {
    log->CDebugf(ctx, "- loadUserFromLocalStorage(%s): Not found", uid);
    return std::shared_ptr<UserStandard>();
  }
  log->CDebugf(ctx, "| Loaded successfully");
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<UserStandard> user, UserStandard::NewUserFromLocalStorage(&g, *record));
  if (!user->GetUID().Equal(uid)) {
    return {user, base::NewError(base::Format("Bad lookup; uid mismatch: %s != %s", uid, user->GetUID()))};
  }
  log->CDebugf(ctx, "| Loaded username %s (uid=%s)", user->GetName(), uid);
  log->CDebugf(ctx, "- LoadUserFromLocalStorage(%s,%s)", user->GetName(), uid);
  return user;
}

base::Result<std::shared_ptr<UserStandard>> LoadUserFromServer(const base::Context& ctx, GlobalContext& g,
                                                               const oxbeam1::UID& uid,
                                                               const std::optional<jsonw::Wrapper>& body) {
  auto log = g.GetLog();
  log->CDebugf(ctx, "+ Load User from server: %s", uid);
  jsonw::Wrapper them;
  // body must be the inner "them" object and not the whole reply: it takes the place of what
  // AtKey("them") yields below.
  if (body) {
    log->CDebugf(ctx, "| Skipped load; got user object previously");
    them = *body;
  } else {
    std::shared_ptr<API> api = g.GetAPI();
    if (api == nullptr) return base::NewError("no API client");
    APIArg arg;
    arg.Endpoint = "user/lookup";
    arg.SessionType = APISessionType::NONE;
    arg.NetContext = ctx;
    arg.Args = HTTPArgs{{"uid", S(uid.String())}};
    TARN_ASSIGN_OR_RETURN(APIRes res, api->Get(arg));
    them = res.Body.AtKey("them");
  }
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<UserStandard> user, UserStandard::NewUserFromServer(&g, them));
  log->CDebugf(ctx, "- Load user from server: %s -> %s", uid, "ok");
  return user;
}

// arg is taken by value because the load rewrites it: the context gains a tag, and uid, Name and
// self may be filled in.
std::pair<std::shared_ptr<UserStandard>, base::Error> LoadUser(GlobalContext& g, LoadUserRequest arg) {
  const base::Context ctx = WithLogTag(arg.ctx, "LU");
  arg.ctx = ctx;
  // This load's own copy of the context: its logger carries the load's tag,
  // and the user it returns keeps it.
  auto load_g = std::make_shared<GlobalContext>(g.CloneWithNetContextAndNewLogger(ctx));
  auto log = load_g->GetLog();
  base::Error err;
  const std::string trace_name = base::Format("LoadUser(%s)", arg.String());
  TraceExit trace = load_g->CTraceTimed(ctx, trace_name, &err);
  if (g.GetVDebugLog().DumpSiteLoadUser()) log->CDebugf(ctx, "LoadUser called from:%s", base::CurrentStackText());
  std::shared_ptr<UserStandard> user;
  bool refresh = false;
  // Captures user and refresh by reference, so it acts on their values at the moment of return. An
  // error after the user was assigned still hands the user back, and still sends the notice if
  // refresh is set. Storing e in err lets the trace report it on exit.
  auto done = [&](base::Error e) {
    err = e;
    if (user != nullptr) {
      user->SetLoadContext(load_g);
      if (refresh) {
        if (std::shared_ptr<NotifyRouter> router = g.GetNotifyRouter()) router->HandleUserChanged(user->GetUID());
      }
    }
    return std::make_pair(user, e);
  };

  if (base::Error e = checkUIDName(g, arg)) return done(e);
  log->CDebugf(ctx, "+ LoadUser(uid=%v, name=%v)", arg.uid, arg.Name);
  base::Result<ResolvedUser> resolved = resolveUID(g, ctx, arg);
  if (!resolved.ok()) return done(resolved.error());
  // Loading one's own UID or name counts as a self load even if the caller did not say so. It
  // affects the chain load and the wording of the missing key error.
  if (!arg.self) {
    const oxbeam1::UID me = myUID(g, arg.login_context);
    if (me.Exists() && me.Equal(arg.uid)) arg.self = true;
  }
  log->CDebugf(ctx, "| resolved to %s", arg.uid);

  // A body fetched while resolving the name takes precedence over the one the caller brought.
  std::optional<jsonw::Wrapper> body = resolved->body ? resolved->body : arg.ResolveBody;
  std::shared_ptr<UserSigHints> hints = arg.SigHints;
  if (hints == nullptr && LoaderHooks().loadSigHints) {
    base::Result<std::shared_ptr<UserSigHints>> loaded = LoaderHooks().loadSigHints(g, ctx, arg.uid);
    if (!loaded.ok()) return done(loaded.error());
    hints = *loaded;
  }
  base::Result<Loaded> loaded = loadUser(ctx, g, arg.uid, body, hints, arg.force_reload, arg.MerkleLeaf);
  if (!loaded.ok()) return done(loaded.error());
  refresh = loaded->refresh;
  user = loaded->user;
  if (user == nullptr) return done(base::NewError(base::Format("user %s not found", arg.uid)));
  user->sigHints = hints;

  // The match comes before the chain load, so a user that does not fit its leaf returns with an
  // error and no chain.
  if (base::Error e = MatchUser(user->leaf, *user, arg.uid, resolved->queried)) return done(e);
  if (base::Error e = user->LoadSigChains(ctx, user->leaf, arg.self)) return done(e);
  if (arg.AbortIfSigchainUnchanged && user->sigChainMem != nullptr && user->sigChainMem->wasFullyCached) {
    // Clearing user gives the caller null without an error, and makes done skip the context and
    // the notice. Nothing is stored on this path.
    user.reset();
    return done({});
  }
  // Read only after the chain load, so hints marked dirty up to that point also cause a notice.
  if (hints != nullptr && hints->IsDirty()) refresh = true;
  // A failed store is only logged, since the user in memory is complete without it. Storing comes
  // before the key check, so a user without an active key is stored too.
  if (base::Error e = user->Store(ctx)) {
    log->CWarningf(ctx, "Problem storing user %s: %s", user->GetName(), e.Message());
  }
  if (user->HasActiveKey()) {
    if (base::Error e = user->MakeIDTable()) return done(e);
    if (base::Error e = user->VerifySelfSig()) return done(e);
  } else if (!arg.public_key_optional) {
    log->CDebugf(ctx, "No active key for user: %s", user->GetUID());
    return done(arg.self ? NoKeyError("You don't have a public key; try `oxbeam pgp select` or `oxbeam pgp import` "
                                      "if you have a key; or `oxbeam pgp gen` if you don't")
                         : NoKeyError());
  }
  return done({});
}

// A request that has a Name but no UID fails here, because checkUIDName refuses a name together
// with self.
std::pair<std::shared_ptr<UserStandard>, base::Error> LoadMe(GlobalContext& g, LoadUserRequest arg) {
  arg.self = true;
  return LoadUser(g, std::move(arg));
}

base::Result<std::shared_ptr<User>> LoadContextUser(GlobalContext& g, const LoadUserArg& arg) {
  LoadUserRequest req;
  // Copies just the base part; Name, the leaf, the hints and the other request fields keep their
  // defaults, so the user must be given by UID or as self.
  static_cast<LoadUserArg&>(req) = arg;
  auto [user, err] = LoadUser(g, std::move(req));
  // Keeps the user beside the error, as LoadUser does, instead of dropping it.
  if (err) return base::Result<std::shared_ptr<User>>(std::shared_ptr<User>(user), err);
  return std::shared_ptr<User>(user);
}

}  // namespace libob
