// ResolverImpl: turns an assertion into the user or team it names. Each
// lookup tries, in order, the user-ID shortcut, the memory cache (once
// EnableCaching has made one), the disk cache of user names, the user and
// team loaders, and the API server. Lookups of one assertion wait for one
// another on a named lock, so the first fills the caches for the rest;
// lookups of different assertions run in parallel. Failures are in the
// result's error.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/time.h"
#include "libob/globals/global_context.h"
#include "libob/resolver/resolve_result.h"
#include "libob/util/expiring_map.h"
#include "libob/util/lock_table.h"

namespace libob {

class AssertionURL;

// Counters of the caches, updated by concurrent lookups without a common lock.
struct ResolveCacheStats {
  std::atomic<int> misses{0};
  std::atomic<int> timeouts{0};
  std::atomic<int> mutableTimeouts{0};
  // Stays 0: results with an error are never cached.
  std::atomic<int> errorTimeouts{0};
  std::atomic<int> hits{0};
  std::atomic<int> diskGets{0};
  std::atomic<int> diskGetHits{0};
  std::atomic<int> diskGetMisses{0};
  std::atomic<int> diskPuts{0};

  bool Eq(int m, int t, int mt, int et, int h) const;
  bool EqWithDiskHits(int m, int t, int mt, int et, int h, int dh) const;
};

class ResolverImpl : public Resolver, public Contextified {
 public:
  static constexpr base::Duration kCacheLifetime = 12 * base::kHour;
  static constexpr base::Duration kMutableLifetime = 20 * base::kMinute;

  explicit ResolverImpl(GlobalContext& g);
  ~ResolverImpl() override;
  ResolverImpl(const ResolverImpl&) = delete;
  ResolverImpl& operator=(const ResolverImpl&) = delete;

  // Makes a new memory cache, replacing any earlier one.
  void EnableCaching() override;
  void Shutdown() override;

  // One atom, under a background context.
  ResolveResult Resolve(std::string_view input);
  ResolveResult ResolveWithBody(std::string_view input);
  // An expression that may join atoms with AND; its best atom is resolved.
  ResolveResult ResolveFullExpression(const base::Context& ctx, std::string_view input);
  // Skips the user-ID shortcut and cached results without a user name.
  ResolveResult ResolveFullExpressionNeedUsername(const base::Context& ctx, std::string_view input);
  ResolveResult ResolveFullExpressionWithBody(const base::Context& ctx, std::string_view input);

  ResolveCacheStats Stats;
  // The memory cache's idea of now; the context's clock unless replaced.
  std::function<base::Time()> NowFunc;
  // The user name of an ID (the context's user-plus-keys loader when unset)
  // and the team loader's name of a team, set where that loader is
  // installed; a missing one is a loader that fails, and the lookup moves on.
  std::function<base::Result<NormalizedUsername>(const base::Context&, const oxbeam1::UID&)> LookupUsername;
  std::function<base::Result<oxbeam1::TeamName>(const base::Context&, const oxbeam1::TeamID&)> MapIDToName;

 private:
  using ResultCache = ExpiringMap<std::shared_ptr<ResolveResult>>;

  ResolveResult resolve(std::string_view input, bool withBody);
  ResolveResult resolveFullExpression(const base::Context& ctx, std::string_view input, bool withBody,
                                      bool needUsername);
  ResolveResult resolveURL(const base::Context& ctx, const AssertionURL& au, std::string_view input, bool withBody,
                           bool needUsername);
  std::optional<ResolveResult> getFromMemCache(const base::Context& ctx, const std::string& key,
                                               const AssertionURL& au);
  void putToMemCache(const std::string& key, const ResolveResult& res);
  std::optional<ResolveResult> getFromDiskCache(const base::Context& ctx, const std::string& key,
                                                const AssertionURL& au);
  void putToDiskCache(const base::Context& ctx, const std::string& key, const ResolveResult& res);
  std::optional<ResolveResult> getFromUPAKLoader(const base::Context& ctx, const oxbeam1::UID& uid);
  std::optional<ResolveResult> getFromTeamLoader(const base::Context& ctx, const oxbeam1::TeamID& id);
  ResolveResult resolveURLViaServerLookup(const base::Context& ctx, const AssertionURL& au, std::string_view input,
                                          bool withBody);
  ResolveResult resolveTeamViaServerLookup(const base::Context& ctx, const AssertionURL& au);
  std::shared_ptr<ResultCache> cache() const;

  mutable std::mutex cache_mu_;
  std::shared_ptr<ResultCache> cache_;
  LockTable locktab_;
};

// Whether the answer for the atom may change over time: all but user IDs and
// plain user names.
bool isMutable(const AssertionURL& au);
// The disk cache's key: the cache key in lower case, under type 0xFB.
DbKey resolveDbKey(std::string_view key);

// The context's resolver: this one.
std::shared_ptr<Resolver> NewResolver(GlobalContext& g);

}  // namespace libob
