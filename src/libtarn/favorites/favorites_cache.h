// FavoritesCache: the standard Favorites. It keeps the set of favorites the
// local service last listed, so that a folder already known is not sent
// again, and runs every read and change on one loop task, in queue order.
// Two adds of the same favorite at once share one request. NewFavorites
// starts the loop; Shutdown drains it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/bounded_queue.h"
#include "base/event.h"
#include "base/rw_mutex.h"
#include "libtarn/favorites/favorites.h"
#include "protocol/oxbeam1/favorite.h"
#include "tarnsync/repeated_wait_group.h"

namespace libtarn {

class Config;

// The favorite of a listed folder: a public folder's "#public" suffix is
// dropped, and an unknown folder type follows `private`.
Favorite NewFavoriteFromFolder(const oxbeam1::Folder& folder);
oxbeam1::Folder FolderFromFavorite(const Favorite& fav, bool created);

struct favReq {
  bool refresh = false;
  std::vector<favToAdd> toAdd;
  std::vector<Favorite> toDel;
  // Only for Get: the whole set, after the changes.
  std::shared_ptr<base::BoundedQueue<std::vector<Favorite>>> favs;
  base::Event done;
  base::Error err;  // set before done
  base::Context ctx = base::Context::Background();
};

class FavoritesCache : public Favorites {
 public:
  explicit FavoritesCache(Config& config);
  ~FavoritesCache() override;
  FavoritesCache(const FavoritesCache&) = delete;
  FavoritesCache& operator=(const FavoritesCache&) = delete;

  void Start();

  base::Result<std::vector<Favorite>> Get(const base::Context& ctx) override;
  void RefreshCache(const base::Context& ctx) override;
  base::Error Add(const base::Context& ctx, const favToAdd& fav) override;
  void AddAsync(const base::Context& ctx, const favToAdd& fav) override;
  base::Error Delete(const base::Context& ctx, const Favorite& fav) override;
  base::Error Shutdown() override;

 private:
  using reqPtr = std::shared_ptr<favReq>;

  std::pair<reqPtr, bool> startOrJoinAddReq(const base::Context& ctx, const favToAdd& fav);
  // Counts the request and hands it to the loop, under the read side of the
  // shutdown lock so that Shutdown cannot close the queue in between. On
  // failure the request is closed with the error.
  base::Error enqueue(const base::Context& sendCtx, const reqPtr& req);
  base::Error sendReq(const base::Context& ctx, const reqPtr& req);
  std::pair<bool, base::Error> waitOnReq(const base::Context& ctx, const reqPtr& req);
  void closeReq(const reqPtr& req, base::Error err);
  void loop();
  base::Error handleReq(const reqPtr& req);

  Config& config_;
  base::BoundedQueue<reqPtr> reqChan_;
  tarnsync::RepeatedWaitGroup wg_;
  std::optional<std::set<Favorite>> cache_;  // the loop's own
  std::mutex inFlightLock_;
  std::map<favToAdd, reqPtr> inFlightAdds_;
  base::RWMutex muShutdown_;
  bool shutdown_ = false;
  std::thread loop_;
};

// A started cache.
std::shared_ptr<FavoritesCache> NewFavorites(Config& config);

}  // namespace libtarn
