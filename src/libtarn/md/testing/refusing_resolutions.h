// Metadata operations of kind `Base` that refuse to resolve a branch while
// `refuse` is set, for tests of what a failed resolution leaves behind.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "libtarn/data/branch_id.h"
#include "libtarn/md/md_fwd.h"
#include "tarnblock/id.h"
#include "tarncrypto/keys.h"
#include "tlf/id.h"

namespace libtarn::testing {

template <typename Base>
class RefusingResolutions : public Base {
 public:
  using Base::Base;
  base::Result<ImmutableRootMetadataPtr> ResolveBranch(const base::Context& ctx, const tlf::ID& id,
                                                       const BranchID& bid,
                                                       const std::vector<tarnblock::ID>& blocksToDelete,
                                                       std::shared_ptr<RootMetadata> md,
                                                       const tarncrypto::VerifyingKey& verifyingKey) override {
    if (refuse) return base::NewError("resolution refused");
    return Base::ResolveBranch(ctx, id, bid, blocksToDelete, std::move(md), verifyingKey);
  }

  std::atomic<bool> refuse = true;
};

}  // namespace libtarn::testing
