// EventuallyConsistentMerkleRoot: the global merkle root as last fetched, with
// the time of that fetch, refreshed through a fetchDecider. Only a successful
// fetch replaces the value. Safe for any number of callers.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "base/time.h"
#include "libtarn/md/fetch_decider.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"
#include "protocol/oxbeam1/upak.h"

namespace libtarn {

// The context key of a merkle-root fetch's request ID, tagged "ECMR".
inline constexpr base::ContextKey<std::string> ECMRCtxTagKey{"ECMR"};

class EventuallyConsistentMerkleRoot {
 public:
  // `log` is the registry's "ECMR" logger.
  EventuallyConsistentMerkleRoot(std::shared_ptr<const clockGetter> clocks, std::shared_ptr<logger::Logger> log,
                                 std::shared_ptr<merkleRootGetter> getter);

  struct Cached {
    base::Time timestamp;  // zero before the first successful fetch
    oxbeam1::MerkleRootV2 root;
  };

  // The fetch time and the root; zero values with the error of a fetch that
  // the caller had to wait for.
  base::Result<Cached> Get(const base::Context& ctx, base::Duration bgTolerance, base::Duration blockTolerance);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  fetchDecider fetcher_;
};

}  // namespace libtarn
