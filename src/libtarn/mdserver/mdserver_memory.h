// MDServerMemory: the metadata server of the setting "memory". Every folder,
// revision, branch and key bundle lives in memory for the life of the
// process, shared by every copy; each copy is a client of its own, with its
// own configuration and so its own session.
//
// Records are kept only in encoded form, so every read decodes a fresh one
// and no caller shares a record with the server or another caller. One
// reader-writer lock, common to all copies, guards the shared state; it is
// taken before the update manager's lock. Starts no task.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "base/time.h"
#include "libtarn/md/key_bundle_v3.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/mdserver/mdserver_local_config.h"
#include "libtarn/mdserver/mdserver_local_shared.h"
#include "logger/logger.h"

namespace tarncodec {
class Codec;
}  // namespace tarncodec

namespace libtarn {

struct mdServerMemShared;

class MDServerMemory : public mdServerLocal {
 public:
  MDServerMemory(std::shared_ptr<const mdServerLocalConfig> config, std::shared_ptr<logger::Logger> log,
                 std::shared_ptr<mdServerMemShared> shared);
  ~MDServerMemory() override;

  void CancelRegistration(const base::Context& ctx, const tlf::ID& id) override;
  base::ErrorHandOff CheckForRekeys(const base::Context& ctx) override;
  void CheckReachability(const base::Context& ctx) override {}
  void DisableRekeyUpdatesForTesting() override {}
  void FastForwardBackoff() override {}
  base::Result<MDServerHead> GetForHandle(const base::Context& ctx, const tlf::Handle& handle,
                                          MergeStatus mStatus) override;
  base::Result<RootMetadataSignedPtr> GetForTLF(const base::Context& ctx, const tlf::ID& id, const BranchID& bid,
                                                MergeStatus mStatus) override;
  base::Result<KeyBundles> GetKeyBundles(const base::Context& ctx, const tlf::ID& id,
                                         const TLFWriterKeyBundleID& wkbID,
                                         const TLFReaderKeyBundleID& rkbID) override;
  base::Result<tlf::Handle> GetLatestHandleForTLF(const base::Context& ctx, const tlf::ID& id) override;
  base::Result<std::vector<RootMetadataSignedPtr>> GetRange(const base::Context& ctx, const tlf::ID& id,
                                                            const BranchID& bid, MergeStatus mStatus,
                                                            tarnmd::Revision start, tarnmd::Revision stop) override;
  bool IsConnected() override { return !isShutdown(); }
  ServerTimeOffset OffsetFromServerTime() override { return ServerTimeOffset{{}, true}; }
  base::Error PruneBranch(const base::Context& ctx, const tlf::ID& id, const BranchID& bid) override;
  base::Error Put(const base::Context& ctx, const RootMetadataSigned& md,
                  std::shared_ptr<const ExtraMetadata> extra) override;
  void RefreshAuthToken(const base::Context& ctx) override {}
  base::Result<base::ErrorHandOff> RegisterForUpdate(const base::Context& ctx, const tlf::ID& id,
                                                     tarnmd::Revision currHead) override;
  void Shutdown() override;
  base::Result<bool> TruncateLock(const base::Context& ctx, const tlf::ID& id) override;
  base::Result<bool> TruncateUnlock(const base::Context& ctx, const tlf::ID& id) override;

  base::Error addNewAssertionForTest(const oxbeam1::UID& uid, const oxbeam1::SocialAssertion& assertion) override;
  std::shared_ptr<mdServerLocal> copy(std::shared_ptr<const mdServerLocalConfig> config) override;
  base::Result<tarnmd::Revision> getCurrentMergedHeadRevision(const base::Context& ctx, const tlf::ID& id) override;
  bool isShutdown() override;

 private:
  base::Error checkShutdownRLocked() const;
  base::Result<std::pair<tlf::ID, bool>> getHandleID(const base::Context& ctx, const tlf::Handle& handle);
  base::Result<BranchID> checkGetParamsRLocked(const base::Context& ctx, const tlf::ID& id, const BranchID& bid,
                                               MergeStatus mStatus);
  base::Error checkReaderRLocked(const base::Context& ctx, const tlf::ID& id, const SessionInfo& session,
                                 const RootMetadataSignedPtr& mergedHead);
  // What the reader and writer checks test against; *extra keeps the head's
  // extra metadata that the gate points at.
  base::Result<folderGate> gateRLocked(const tlf::ID& id, const RootMetadataSignedPtr& mergedHead,
                                       std::shared_ptr<ExtraMetadata>* extra);
  base::Error checkWriterLocked(const base::Context& ctx, const tlf::ID& id, const SessionInfo& session,
                                const RootMetadataSigned& md, const ExtraMetadata* extra);
  base::Result<RootMetadataSignedPtr> getForTLFRLocked(const base::Context& ctx, const tlf::ID& id,
                                                       const BranchID& bid, MergeStatus mStatus);
  base::Result<RootMetadataSignedPtr> getHeadForTLFRLocked(const tlf::ID& id, const BranchID& bid,
                                                           MergeStatus mStatus);
  base::Result<std::vector<RootMetadataSignedPtr>> getRangeRLocked(const base::Context& ctx, const tlf::ID& id,
                                                                   const BranchID& bid, MergeStatus mStatus,
                                                                   tarnmd::Revision start, tarnmd::Revision stop);
  base::Result<tarncrypto::CryptPublicKey> getCurrentDeviceKey(const base::Context& ctx);
  base::Result<BranchID> getBranchIDRLocked(const base::Context& ctx, const tlf::ID& id);
  base::Result<KeyBundles> getKeyBundlesRLocked(const tlf::ID& id, const TLFWriterKeyBundleID& wkbID,
                                                const TLFReaderKeyBundleID& rkbID);
  base::Result<std::shared_ptr<ExtraMetadata>> getExtraMetadataRLocked(const BareRootMetadata& md);
  // Takes or releases the caller's device's truncate lock.
  base::Result<bool> truncateLockStep(const base::Context& ctx, const tlf::ID& id, bool take);
  base::Result<RootMetadataSignedPtr> decode(const tlf::ID& id, MetadataVer version, const base::Bytes& encoded,
                                             base::Time timestamp) const;

  std::shared_ptr<const mdServerLocalConfig> config_;
  // Never replaced after start-up, so read once.
  std::shared_ptr<const tarncodec::Codec> codec_;
  std::shared_ptr<logger::Logger> log_;
  std::shared_ptr<mdServerMemShared> shared_;
};

// Always succeeds.
base::Result<std::shared_ptr<MDServerMemory>> NewMDServerMemory(std::shared_ptr<const mdServerLocalConfig> config);

}  // namespace libtarn
