// Walks over a folder's history: a closed range of revisions served from
// the metadata cache, with the missing runs fetched through the registry's
// metadata operations (so the journal's revisions are found too); the
// merged history from a revision on; and an unmerged branch walked back to
// the merged revision it started from. Any task may call them.
#pragma once

#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libtarn/data/branch_id.h"
#include "libtarn/data/data_types.h"
#include "libtarn/md/md_fwd.h"
#include "tarnmd/revision.h"
#include "tlf/id.h"

namespace libtarn {

class Config;
class MDCache;
class MDOps;

// Histories are walked this many revisions at a time.
inline constexpr int64_t kMDBatchSize = 10;

// The revisions from start to end that exist, in order: those in `mdcache`,
// the rest fetched through `mdops`. Missing revisions before the first and
// after the last known one are dropped; a hole between them is an error. A
// start or end below 1 gives nothing; a null cache, or null operations with
// revisions to fetch, give an error.
base::Result<std::vector<ImmutableRootMetadataPtr>> getMDRange(const base::Context& ctx, MDCache* mdcache, MDOps* mdops,
                                                               const tlf::ID& id, const BranchID& bid,
                                                               tarnmd::Revision start, tarnmd::Revision end,
                                                               MergeStatus mStatus);

base::Result<ImmutableRootMetadataPtr> getSingleMD(const base::Context& ctx, Config& config, const tlf::ID& id,
                                                   const BranchID& bid, tarnmd::Revision rev, MergeStatus mStatus);

// Every merged revision from start to the newest. Revisions this device
// could not read when they were fetched are decrypted again with the keys of
// the newest one.
base::Result<std::vector<ImmutableRootMetadataPtr>> getMergedMDUpdates(const base::Context& ctx, Config& config,
                                                                       const tlf::ID& id, tarnmd::Revision start);

struct UnmergedUpdates {
  // The merged revision the branch started from.
  tarnmd::Revision branchPoint{};
  std::vector<ImmutableRootMetadataPtr> mds;
};

// The branch's revisions up to start, walked back to its branch point.
base::Result<UnmergedUpdates> getUnmergedMDUpdates(const base::Context& ctx, Config& config, const tlf::ID& id,
                                                   const BranchID& bid, tarnmd::Revision start);

}  // namespace libtarn
