/*
 * Serves favorites by passing requests through a bounded queue to one thread, which talks to the
 * service and is the only user of the cached set. Callers queue a favReq with enqueue and wait on
 * its done event, except AddAsync and RefreshCache, which do not wait for the outcome. Equal adds
 * in flight share one request through inFlightAdds_. Start must run before a call can be answered;
 * Shutdown refuses new requests, waits for the queued ones and joins the thread.
 */
#include "libtarn/favorites/favorites_cache.h"

#include "libtarn/config/config.h"
#include "libtarn/errors/errors.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

constexpr size_t kReqChanSize = 100;
constexpr std::string_view kPublicSuffix = "#public";

bool IsContextEnd(const base::Error& err) {
  return base::isType<base::ContextCanceledError>(err) || base::isType<base::DeadlineExceededError>(err);
}

}  // namespace

Favorite NewFavoriteFromFolder(const oxbeam1::Folder& folder) {
  // Private is also what a folder type not named in the switch ends up with.
  Favorite fav{folder.Name, tlf::Type::Private};
  switch (folder.FolderType) {
    case oxbeam1::FolderType::PRIVATE: fav.Type = tlf::Type::Private; break;
    case oxbeam1::FolderType::PUBLIC: fav.Type = tlf::Type::Public; break;
    case oxbeam1::FolderType::TEAM: fav.Type = tlf::Type::SingleTeam; break;
    case oxbeam1::FolderType::UNKNOWN: fav.Type = folder.Private ? tlf::Type::Private : tlf::Type::Public; break;
    default: break;
  }
  // A public "alice#public" becomes "alice", since the type already says public; a private folder
  // keeps its name whole.
  if (!folder.Private && fav.Name.ends_with(kPublicSuffix)) fav.Name.resize(fav.Name.size() - kPublicSuffix.size());
  return fav;
}

oxbeam1::Folder FolderFromFavorite(const Favorite& fav, bool created) {
  return oxbeam1::Folder{.Name = fav.Name, .Private = fav.Type != tlf::Type::Public, .NotificationsOn = false,
                         .Created = created, .FolderType = tlf::FolderType(fav.Type)};
}

FavoritesCache::FavoritesCache(Config& config) : config_(config), reqChan_(kReqChanSize) {}

FavoritesCache::~FavoritesCache() {
  (void)Shutdown();  // already shut down, or the wait cannot fail
}

void FavoritesCache::Start() { loop_ = std::thread([this] { loop(); }); }

std::pair<FavoritesCache::reqPtr, bool> FavoritesCache::startOrJoinAddReq(const base::Context& ctx,
                                                                          const favToAdd& fav) {
  std::lock_guard guard(inFlightLock_);
  if (auto it = inFlightAdds_.find(fav); it != inFlightAdds_.end()) return {it->second, false};
  auto req = std::make_shared<favReq>();
  req->toAdd = {fav};
  // The work runs under its starter's context, which is why a joiner may have to retry.
  req->ctx = ctx;
  inFlightAdds_[fav] = req;
  return {req, true};
}

base::Error FavoritesCache::enqueue(const base::Context& sendCtx, const reqPtr& req) {
  base::Error err;
  {
    // Held across both the check and the send: Shutdown closes the queue under the write lock, so
    // nothing is sent after the close.
    base::ReadGuard guard(muShutdown_);
    if (shutdown_) {
      err = ShutdownHappenedError();
    } else {
      // Counted before the send, because the loop may finish the request and call Done before Send
      // returns.
      wg_.Add(1);
      err = reqChan_.Send(sendCtx, req);
      if (err) wg_.Done();
    }
  }
  // A request that never reached the loop must still be closed, or its joiners would go on waiting
  // for it.
  if (err) closeReq(req, err);
  return err;
}

base::Error FavoritesCache::sendReq(const base::Context& ctx, const reqPtr& req) {
  TARN_RETURN_IF_ERROR(enqueue(ctx, req));
  return waitOnReq(ctx, req).second;
}

// The first value asks the caller to try again; the second is the outcome when it does not.
// Leaving because `ctx` ended does not cancel the request for the others.
std::pair<bool, base::Error> FavoritesCache::waitOnReq(const base::Context& ctx, const reqPtr& req) {
  if (base::WaitAny({&req->done, &ctx.Done()}) != 0) return {false, ctx.Err()};
  if (!IsContextEnd(req->err)) return {false, req->err};
  // The request ended with its starter's context; ours may still be alive.
  if (ctx.Err()) return {false, req->err};
  return {true, base::Error()};
}

void FavoritesCache::closeReq(const reqPtr& req, base::Error err) {
  std::lock_guard guard(inFlightLock_);
  // Stored before `done` is set, since waiters read it without this lock once the event fires.
  req->err = std::move(err);
  req->done.Set();
  for (const favToAdd& fav : req->toAdd) {
    if (auto it = inFlightAdds_.find(fav); it != inFlightAdds_.end() && it->second == req) inFlightAdds_.erase(it);
  }
}

base::Error FavoritesCache::Add(const base::Context& ctx, const favToAdd& fav) {
  {
    base::ReadGuard guard(muShutdown_);
    if (shutdown_) return ShutdownHappenedError();
  }
  // A joiner whose starter was cancelled comes round again, and may then start a request under its
  // own context.
  for (;;) {
    auto [req, isNew] = startOrJoinAddReq(ctx, fav);
    if (isNew) TARN_RETURN_IF_ERROR(enqueue(ctx, req));
    auto [retry, err] = waitOnReq(ctx, req);
    if (!retry) return err;
  }
}

void FavoritesCache::AddAsync(const base::Context& ctx, const favToAdd& fav) {
  {
    base::ReadGuard guard(muShutdown_);
    if (shutdown_) return;
  }
  // A background context lets the add outlive the caller's `ctx`, for its joiners as well.
  auto [req, isNew] = startOrJoinAddReq(base::Context::Background(), fav);
  if (isNew) (void)enqueue(ctx, req);  // a failure closes the request for its joiners
}

base::Error FavoritesCache::Delete(const base::Context& ctx, const Favorite& fav) {
  auto req = std::make_shared<favReq>();
  req->toDel = {fav};
  req->ctx = ctx;
  return sendReq(ctx, req);
}

void FavoritesCache::RefreshCache(const base::Context& ctx) {
  auto req = std::make_shared<favReq>();
  req->refresh = true;
  (void)enqueue(ctx, req);  // never waits for the outcome
}

base::Result<std::vector<Favorite>> FavoritesCache::Get(const base::Context& ctx) {
  auto req = std::make_shared<favReq>();
  // A non-null queue marks the request as a read for handleReq, and its one slot takes the single
  // list.
  req->favs = std::make_shared<base::BoundedQueue<std::vector<Favorite>>>(1);
  req->ctx = ctx;
  TARN_RETURN_IF_ERROR(sendReq(ctx, req));
  std::optional<std::vector<Favorite>> favs = req->favs->TryReceive();
  if (!favs) return base::NewError("favorites request finished without a list");
  return std::move(*favs);
}

base::Error FavoritesCache::Shutdown() {
  {
    // Released before the wait below, so that late callers get the shutdown error instead of
    // blocking on the lock.
    base::WriteGuard guard(muShutdown_);
    if (shutdown_) return {};
    shutdown_ = true;
    reqChan_.Close();
  }
  base::Error err = wg_.Wait(base::Context::Background());
  if (loop_.joinable()) loop_.join();
  return err;
}

void FavoritesCache::loop() {
  for (;;) {
    base::Result<reqPtr> req = reqChan_.Receive(base::Context::Background());
    if (!req.ok()) return;
    // Closing comes before Done, so requests the loop took are answered by the time Shutdown's
    // wait ends.
    closeReq(*req, handleReq(*req));
    wg_.Done();
  }
}

base::Error FavoritesCache::handleReq(const reqPtr& req) {
  std::shared_ptr<VEVUV> vevuv = config_.VEVUV();
  if (!vevuv) return base::NewError("no VEVUV");
  const base::Context& ctx = req->ctx;
  // A read fetches the list each time. Adds and deletes fetch it only while there is no cache yet.
  if (req->refresh || !cache_ || req->favs) {
    TARN_ASSIGN_OR_RETURN(std::vector<oxbeam1::Folder> folders, vevuv->FavoriteList(ctx));
    // The old set is dropped only after the fetch succeeded, so a failed refresh leaves it in
    // place.
    cache_.emplace();
    for (const oxbeam1::Folder& f : folders) cache_->insert(NewFavoriteFromFolder(f));
    // The user's own private and public folders are added locally. Without a session they are left
    // out and the request goes on.
    if (base::Result<SessionInfo> session = vevuv->GetCurrentSession(ctx); session.ok()) {
      cache_->insert(Favorite{session->Name.String(), tlf::Type::Private});
      cache_->insert(Favorite{session->Name.String(), tlf::Type::Public});
    }
  }
  for (const favToAdd& fav : req->toAdd) {
    const Favorite& plain = fav;
    if (!fav.created && cache_->count(plain)) continue;
    if (base::Error err = vevuv->FavoriteAdd(ctx, FolderFromFavorite(plain, fav.created))) {
      if (auto log = config_.MakeLogger("")) {
        log->CDebugf(ctx, "Failure adding favorite %v: %v", FolderFromFavorite(plain, fav.created), err);
      }
      return err;
    }
    cache_->insert(plain);
  }
  for (const Favorite& fav : req->toDel) {
    TARN_RETURN_IF_ERROR(vevuv->FavoriteDelete(ctx, FolderFromFavorite(fav, false)));
    // Erased only once the service has accepted the delete; a failure leaves the cached entry.
    cache_->erase(fav);
  }
  if (req->favs) (void)req->favs->TrySend(std::vector<Favorite>(cache_->begin(), cache_->end()));
  return {};
}

std::shared_ptr<FavoritesCache> NewFavorites(Config& config) {
  auto favs = std::make_shared<FavoritesCache>(config);
  favs->Start();
  return favs;
}

}  // namespace libtarn
