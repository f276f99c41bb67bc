// MDCache: verified, decrypted revisions by folder, revision and branch. Any
// task may call it.
#pragma once

#include "base/error.h"
#include "base/result.h"
#include "libtarn/data/branch_id.h"
#include "libtarn/md/md_fwd.h"
#include "tarnmd/revision.h"
#include "tlf/id.h"

namespace libtarn {

class MDCache {
 public:
  virtual ~MDCache() = default;

  // A miss gives NoSuchMDError.
  virtual base::Result<ImmutableRootMetadataPtr> Get(const tlf::ID& tlf, tarnmd::Revision rev,
                                                     const BranchID& bid) = 0;
  // A revision already cached under the same key stays as it is.
  virtual base::Error Put(ImmutableRootMetadataPtr md) = 0;
  virtual void Delete(const tlf::ID& tlf, tarnmd::Revision rev, const BranchID& bid) = 0;
  // Drops the revision's entry under the old branch and stores it under its own.
  virtual base::Error Replace(ImmutableRootMetadataPtr newMD, const BranchID& oldBID) = 0;
  virtual base::Error MarkPutToServer(const tlf::ID& tlf, tarnmd::Revision rev, const BranchID& bid) = 0;
};

}  // namespace libtarn
