// MDServerDisk: the metadata server of the setting "dir:", keeping
// everything in one local directory so that it survives restarts: the store
// "handles" (handle encoding -> folder ID), the store "branches" (folder and
// device -> the device's unmerged branch) and one folder storage per folder
// (see mdserver_tlf_storage.h). Truncate locks and update registrations live
// in memory only. Copies share the stores and the shutdown, each with a
// configuration and so a session of its own.
//
// Locks: the shared state's reader-writer lock guards the stores and the
// folder table; folder operations run under the folder's own lock after the
// server's is released. Only Shutdown holds both, server first. Starts no
// task.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libtarn/mdserver/md_server.h"
#include "libtarn/mdserver/mdserver_local_config.h"
#include "logger/logger.h"

namespace tarncodec {
class Codec;
}  // namespace tarncodec

namespace libtarn {

struct mdServerDiskShared;
class mdServerTlfStorage;

class MDServerDisk : public mdServerLocal {
 public:
  MDServerDisk(std::shared_ptr<const mdServerLocalConfig> config, std::shared_ptr<logger::Logger> log,
               std::shared_ptr<mdServerDiskShared> shared);
  ~MDServerDisk() override;

  void CancelRegistration(const base::Context& ctx, const tlf::ID& id) override;
  base::ErrorHandOff CheckForRekeys(const base::Context& ctx) override;
  void CheckReachability(const base::Context& ctx) override {}
  void DisableRekeyUpdatesForTesting() override {}
  void FastForwardBackoff() override {}
  base::Result<MDServerHead> GetForHandle(const base::Context& ctx, const tlf::Handle& handle,
                                          MergeStatus mStatus) override;
  // A named branch reads under either status.
  base::Result<RootMetadataSignedPtr> GetForTLF(const base::Context& ctx, const tlf::ID& id, const BranchID& bid,
                                                MergeStatus mStatus) override;
  base::Result<KeyBundles> GetKeyBundles(const base::Context& ctx, const tlf::ID& id,
                                         const TLFWriterKeyBundleID& wkbID,
                                         const TLFReaderKeyBundleID& rkbID) override;
  // Of the handles that name the folder, the one whose encoding sorts last.
  base::Result<tlf::Handle> GetLatestHandleForTLF(const base::Context& ctx, const tlf::ID& id) override;
  base::Result<std::vector<RootMetadataSignedPtr>> GetRange(const base::Context& ctx, const tlf::ID& id,
                                                            const BranchID& bid, MergeStatus mStatus,
                                                            tarnmd::Revision start, tarnmd::Revision stop) override;
  bool IsConnected() override { return !isShutdown(); }
  ServerTimeOffset OffsetFromServerTime() override { return ServerTimeOffset{{}, true}; }
  // Forgets the device's record of the branch; its revisions stay on disk.
  base::Error PruneBranch(const base::Context& ctx, const tlf::ID& id, const BranchID& bid) override;
  base::Error Put(const base::Context& ctx, const RootMetadataSigned& md,
                  std::shared_ptr<const ExtraMetadata> extra) override;
  void RefreshAuthToken(const base::Context& ctx) override {}
  base::Result<base::ErrorHandOff> RegisterForUpdate(const base::Context& ctx, const tlf::ID& id,
                                                     tarnmd::Revision currHead) override;
  // Closes both stores and every folder storage; the files stay.
  void Shutdown() override;
  base::Result<bool> TruncateLock(const base::Context& ctx, const tlf::ID& id) override;
  base::Result<bool> TruncateUnlock(const base::Context& ctx, const tlf::ID& id) override;

  base::Error addNewAssertionForTest(const oxbeam1::UID& uid, const oxbeam1::SocialAssertion& assertion) override;
  std::shared_ptr<mdServerLocal> copy(std::shared_ptr<const mdServerLocalConfig> config) override;
  base::Result<tarnmd::Revision> getCurrentMergedHeadRevision(const base::Context& ctx, const tlf::ID& id) override;
  bool isShutdown() override;

 private:
  base::Error checkShutdownLocked() const;
  base::Result<std::shared_ptr<mdServerTlfStorage>> getStorage(const tlf::ID& id);
  base::Result<std::optional<tlf::Handle>> latestHandleLocked(const tlf::ID& id) const;
  base::Result<std::pair<tlf::ID, bool>> getHandleID(const base::Context& ctx, const tlf::Handle& handle);
  base::Result<std::string> getBranchKey(const base::Context& ctx, const tlf::ID& id) const;
  base::Result<BranchID> getBranchID(const base::Context& ctx, const tlf::ID& id);
  base::Error putBranchID(const base::Context& ctx, const tlf::ID& id, const BranchID& bid);
  base::Error deleteBranchID(const base::Context& ctx, const tlf::ID& id);
  // The storage and the branch a head or range read reads, or no storage
  // when an unmerged read finds no branch of this device.
  struct readTarget {
    std::shared_ptr<mdServerTlfStorage> storage;
    oxbeam1::UID uid;
    BranchID bid;
  };
  base::Result<readTarget> getReadTarget(const base::Context& ctx, const tlf::ID& id, const BranchID& bid,
                                         MergeStatus mStatus);
  base::Result<bool> truncateLockStep(const base::Context& ctx, const tlf::ID& id, bool take);

  std::shared_ptr<const mdServerLocalConfig> config_;
  // Never replaced after start-up, so read once.
  std::shared_ptr<const tarncodec::Codec> codec_;
  std::shared_ptr<logger::Logger> log_;
  std::shared_ptr<mdServerDiskShared> shared_;
};

// Opens (creating when missing) the server's stores in `dirPath`.
base::Result<std::shared_ptr<MDServerDisk>> NewMDServerDir(std::shared_ptr<const mdServerLocalConfig> config,
                                                           const std::string& dirPath);

}  // namespace libtarn
