// MDServer: the metadata server as the metadata operations, the engine and
// the write journal reach it: the chains of signed revisions of each folder's
// branches, the map from handles to folder IDs, the version-3 key bundles,
// update registrations and truncate locks. mdServerLocal adds what the local
// servers offer tests. Every implementation may be called from many tasks.
//
// A registration or a rekey check answers once, through a hand-off: success,
// or an error.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/hand_off.h"
#include "base/result.h"
#include "libtarn/data/branch_id.h"
#include "libtarn/data/data_types.h"
#include "libtarn/md/md_fwd.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarnmd/revision.h"
#include "tlf/handle.h"
#include "tlf/id.h"

namespace libtarn {

class mdServerLocalConfig;

// A signed revision as the server keeps it; null for none.
using RootMetadataSignedPtr = std::shared_ptr<const RootMetadataSigned>;

struct MDServerHead {
  tlf::ID id;
  RootMetadataSignedPtr md;
};

struct KeyBundles {
  std::shared_ptr<const TLFWriterKeyBundleV3> wkb;
  std::shared_ptr<const TLFReaderKeyBundleV3> rkb;
};

// The local clock minus the server's, and whether that is known.
struct ServerTimeOffset {
  base::Duration offset{};
  bool known = false;
};

class MDServer {
 public:
  virtual ~MDServer() = default;

  virtual void CancelRegistration(const base::Context& ctx, const tlf::ID& id) = 0;
  virtual base::ErrorHandOff CheckForRekeys(const base::Context& ctx) = 0;
  virtual void CheckReachability(const base::Context& ctx) = 0;
  virtual void DisableRekeyUpdatesForTesting() = 0;
  virtual void FastForwardBackoff() = 0;
  // Creates the folder on first use.
  virtual base::Result<MDServerHead> GetForHandle(const base::Context& ctx, const tlf::Handle& handle,
                                                  MergeStatus mStatus) = 0;
  virtual base::Result<RootMetadataSignedPtr> GetForTLF(const base::Context& ctx, const tlf::ID& id,
                                                        const BranchID& bid, MergeStatus mStatus) = 0;
  // An empty ID gives no bundle.
  virtual base::Result<KeyBundles> GetKeyBundles(const base::Context& ctx, const tlf::ID& id,
                                                 const TLFWriterKeyBundleID& wkbID,
                                                 const TLFReaderKeyBundleID& rkbID) = 0;
  virtual base::Result<tlf::Handle> GetLatestHandleForTLF(const base::Context& ctx, const tlf::ID& id) = 0;
  // Start and stop included, ascending.
  virtual base::Result<std::vector<RootMetadataSignedPtr>> GetRange(const base::Context& ctx, const tlf::ID& id,
                                                                    const BranchID& bid, MergeStatus mStatus,
                                                                    tarnmd::Revision start,
                                                                    tarnmd::Revision stop) = 0;
  virtual bool IsConnected() = 0;
  virtual ServerTimeOffset OffsetFromServerTime() = 0;
  virtual base::Error PruneBranch(const base::Context& ctx, const tlf::ID& id, const BranchID& bid) = 0;
  // `extra` may be null (a version-2 revision has none).
  virtual base::Error Put(const base::Context& ctx, const RootMetadataSigned& md,
                          std::shared_ptr<const ExtraMetadata> extra) = 0;
  virtual void RefreshAuthToken(const base::Context& ctx) = 0;
  // Succeeds once a merged revision newer than `currHead` exists.
  virtual base::Result<base::ErrorHandOff> RegisterForUpdate(const base::Context& ctx, const tlf::ID& id,
                                                     tarnmd::Revision currHead) = 0;
  virtual void Shutdown() = 0;
  virtual base::Result<bool> TruncateLock(const base::Context& ctx, const tlf::ID& id) = 0;
  virtual base::Result<bool> TruncateUnlock(const base::Context& ctx, const tlf::ID& id) = 0;
};

class mdServerLocal : public MDServer {
 public:
  virtual base::Error addNewAssertionForTest(const oxbeam1::UID& uid, const oxbeam1::SocialAssertion& assertion) = 0;
  // A second client view of the same stored data with a configuration of its own.
  virtual std::shared_ptr<mdServerLocal> copy(std::shared_ptr<const mdServerLocalConfig> config) = 0;
  // 0 when the folder has no merged revision.
  virtual base::Result<tarnmd::Revision> getCurrentMergedHeadRevision(const base::Context& ctx,
                                                                     const tlf::ID& id) = 0;
  virtual bool isShutdown() = 0;
};

}  // namespace libtarn
