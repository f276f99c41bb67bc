// MDOps: how the engine, the block operations and the write journal fetch
// and put metadata revisions. Every revision it gives back is verified and
// decrypted. Any task may call it.
#pragma once

#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "libtarn/data/branch_id.h"
#include "libtarn/data/data_types.h"
#include "libtarn/md/md_fwd.h"
#include "tarnblock/id.h"
#include "tarncrypto/keys.h"
#include "tarnmd/revision.h"
#include "tlf/handle.h"
#include "tlf/id.h"

namespace libtarn {

// The folder a handle names (the null ID when the server has none) and the
// head of the asked-for branch (null when none).
struct MDForHandle {
  tlf::ID id;
  ImmutableRootMetadataPtr md;
};

class MDOps {
 public:
  virtual ~MDOps() = default;

  virtual base::Result<MDForHandle> GetForHandle(const base::Context& ctx, const TlfHandle& handle,
                                                 MergeStatus mStatus) = 0;
  // The newest merged revision.
  virtual base::Result<ImmutableRootMetadataPtr> GetForTLF(const base::Context& ctx, const tlf::ID& id) = 0;
  virtual base::Result<tlf::Handle> GetLatestHandleForTLF(const base::Context& ctx, const tlf::ID& id) = 0;
  // Merged revisions from start to stop, both included, in ascending order.
  virtual base::Result<std::vector<ImmutableRootMetadataPtr>> GetRange(const base::Context& ctx, const tlf::ID& id,
                                                                       tarnmd::Revision start,
                                                                       tarnmd::Revision stop) = 0;
  // The newest revision of the unmerged branch that this device wrote.
  virtual base::Result<ImmutableRootMetadataPtr> GetUnmergedForTLF(const base::Context& ctx, const tlf::ID& id,
                                                                   const BranchID& bid) = 0;
  virtual base::Result<std::vector<ImmutableRootMetadataPtr>> GetUnmergedRange(const base::Context& ctx,
                                                                               const tlf::ID& id,
                                                                               const BranchID& bid,
                                                                               tarnmd::Revision start,
                                                                               tarnmd::Revision stop) = 0;
  virtual base::Error PruneBranch(const base::Context& ctx, const tlf::ID& id, const BranchID& bid) = 0;
  // Signs and puts a merged revision.
  virtual base::Result<ImmutableRootMetadataPtr> Put(const base::Context& ctx, std::shared_ptr<RootMetadata> md,
                                                     const tarncrypto::VerifyingKey& verifyingKey) = 0;
  // The same for an unmerged revision, which gets a random branch ID when it has none.
  virtual base::Result<ImmutableRootMetadataPtr> PutUnmerged(const base::Context& ctx,
                                                             std::shared_ptr<RootMetadata> md,
                                                             const tarncrypto::VerifyingKey& verifyingKey) = 0;
  // Puts the resolution as the next merged revision and prunes the branch.
  virtual base::Result<ImmutableRootMetadataPtr> ResolveBranch(const base::Context& ctx, const tlf::ID& id,
                                                               const BranchID& bid,
                                                               const std::vector<tarnblock::ID>& blocksToDelete,
                                                               std::shared_ptr<RootMetadata> md,
                                                               const tarncrypto::VerifyingKey& verifyingKey) = 0;
};

}  // namespace libtarn
