// The proof cache: the last check of each remote proof by the signature ID
// of its link, in a bounded LRU table and in the local database. A result
// is served only under the program hash it was made with.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/rw_mutex.h"
#include "cache/lru.h"
#include "libob/globals/components.h"
#include "libob/proofs/check_result.h"
#include "protocol/oxbeam1/sig_id.h"

namespace libob {

class GlobalContext;

class ProofCacheImpl : public ProofCache {
 public:
  ProofCacheImpl(GlobalContext& g, int capacity) : g_(g), capac_(capacity) {}

  std::optional<CheckResult> Get(const oxbeam1::SigID& sid, std::string_view pvl_hash);
  // The memory layer is updated even when the database write fails.
  [[nodiscard]] base::Error Put(const oxbeam1::SigID& sid, base::Error status, std::string_view pvl_hash);
  // A new empty memory layer; "Must provide a positive size" keeps the old.
  [[nodiscard]] base::Error Reset();
  // The database layer is off for the rest of the cache's life.
  void DisableDisk();

 private:
  using Table = cache::LRU<std::string, CheckResult>;
  base::Error SetupLocked();
  std::optional<CheckResult> MemGet(const oxbeam1::SigID& sid);
  void MemPut(const oxbeam1::SigID& sid, const CheckResult& res);
  std::optional<CheckResult> DbGet(const oxbeam1::SigID& sid);
  base::Error DbPut(const oxbeam1::SigID& sid, const CheckResult& res);

  GlobalContext& g_;
  const int capac_;
  base::RWMutex mu_;     // guards lru_ itself (creation and replacement)
  std::mutex table_mu_;  // guards the table's contents under a shared mu_
  std::unique_ptr<Table> lru_;
  std::atomic<bool> no_disk_{false};
};

// On an absent cache Get finds nothing and Put succeeds.
std::optional<CheckResult> ProofCacheGet(ProofCacheImpl* c, const oxbeam1::SigID& sid, std::string_view pvl_hash);
[[nodiscard]] base::Error ProofCachePut(ProofCacheImpl* c, const oxbeam1::SigID& sid, base::Error status,
                                        std::string_view pvl_hash);

// The context's proof cache.
std::shared_ptr<ProofCache> NewProofCache(GlobalContext& g, int capacity);

}  // namespace libob
