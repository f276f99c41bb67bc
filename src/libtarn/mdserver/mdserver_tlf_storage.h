// mdServerTlfStorage: one folder's revisions in the on-disk metadata server.
// Under its directory:
//   md_branch_journals/<branch ID>/  each branch's metadata-ID journal
//   mds/<ID[0:4]>/<ID[4:]>           one file per stored revision, by its ID
//   wkbv3/<ID>, rkbv3/<ID>           the version-3 key bundles
// Revisions and bundles are content-addressed and never rewritten; nothing
// here is ever deleted. Nothing is created until the first access that
// needs it.
//
// One reader-writer lock: reads share it, puts and shutdown hold it alone.
// Branch journals open lazily, also on read paths, so a small lock of its
// own guards the table of open journals. The server's lock is never taken
// while this one is held.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/rw_mutex.h"
#include "codec/record.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/mdserver/mdserver_local_shared.h"
#include "libtarn/storage/md_id_journal.h"
#include "libtarn/vevuv/vevuv.h"
#include "tarncodec/codec.h"

namespace libtarn {

// The file of one stored revision.
struct serializedRMDS {
  base::Bytes EncodedRMDS;
  // When this server first stored the revision.
  base::Time Timestamp;
  MetadataVer Version{};

  TARN_CODEC_RECORD(serializedRMDS,
      TARN_CODEC_FIELD(EncodedRMDS, "EncodedRMDS"),
      TARN_CODEC_FIELD(Timestamp, "Timestamp"),
      TARN_CODEC_FIELD(Version, "Version"));
};

// A stored revision file's bytes as the revision with the ID `want`: its
// timestamp becomes the server's, and "Metadata ID mismatch: expected %s,
// got %s" when the content hashes to another ID.
base::Result<RootMetadataSignedPtr> decodeStoredMD(const tarncodec::Codec& codec, const tlf::ID& tlfID,
                                                   MetadataVer maxVer, const tarnmd::ID& want,
                                                   std::span<const uint8_t> file);

class mdServerTlfStorage {
 public:
  // `createdFor` is the handle the server made the folder for, if it did:
  // until the folder has a merged revision, it decides who may read and
  // write.
  mdServerTlfStorage(tlf::ID tlfID, std::shared_ptr<const tarncodec::Codec> codec,
                     std::shared_ptr<const CryptoCommon> crypto, std::shared_ptr<base::Clock> clock,
                     std::shared_ptr<TeamMembershipChecker> teamMemChecker, MetadataVer mdVer, std::string dir,
                     std::optional<tlf::Handle> createdFor);
  mdServerTlfStorage(const mdServerTlfStorage&) = delete;
  mdServerTlfStorage& operator=(const mdServerTlfStorage&) = delete;

  // Runs while a read or a put still holds the lock, so that no put falls
  // between a read of the head and what its caller does with it.
  using whileLocked = std::function<void(const RootMetadataSignedPtr&)>;

  // The branch's head or none; opens the branch's journal. `then` (may be
  // empty) gets the head.
  base::Result<RootMetadataSignedPtr> getForTLF(const base::Context& ctx, const oxbeam1::UID& currentUID,
                                                const BranchID& bid, const whileLocked& then = {});
  // Start and stop included; a branch not opened in this process reads empty.
  base::Result<std::vector<RootMetadataSignedPtr>> getRange(const base::Context& ctx,
                                                            const oxbeam1::UID& currentUID, const BranchID& bid,
                                                            tarnmd::Revision start, tarnmd::Revision stop);
  // True when the put opened a branch that the caller must record. `then`
  // (may be empty) runs once the revision is stored, with the branch's
  // previous head.
  base::Result<bool> put(const base::Context& ctx, const oxbeam1::UID& currentUID,
                         const tarncrypto::VerifyingKey& currentVerifyingKey, const RootMetadataSigned& rmds,
                         const ExtraMetadata* extra, const whileLocked& then = {});
  base::Result<KeyBundles> getKeyBundles(const tlf::ID& tlfID, const TLFWriterKeyBundleID& wkbID,
                                         const TLFReaderKeyBundleID& rkbID);
  void shutdown();

  // Paths, for tests.
  std::string mdPath(const tarnmd::ID& id) const;
  std::string branchJournalPath(const BranchID& bid) const;

 private:
  base::Error checkShutdownReadLocked() const;
  base::Result<RootMetadataSignedPtr> getMDReadLocked(const tarnmd::ID& id) const;
  base::Result<tarnmd::ID> putMDLocked(const RootMetadataSigned& rmds);
  base::Result<mdIDJournal*> getOrCreateBranchJournalLocked(const BranchID& bid);
  base::Result<RootMetadataSignedPtr> getHeadForTLFReadLocked(const BranchID& bid);
  // The merged head with its extra metadata; a failure is a ServerError.
  struct mergedHead {
    RootMetadataSignedPtr md;
    std::shared_ptr<ExtraMetadata> extra;
  };
  base::Result<mergedHead> getMergedHeadReadLocked();
  folderGate gateOf(const mergedHead& head) const;
  base::Error checkGetParamsReadLocked(const base::Context& ctx, const oxbeam1::UID& currentUID);
  base::Result<std::vector<RootMetadataSignedPtr>> getRangeReadLocked(const base::Context& ctx,
                                                                      const oxbeam1::UID& currentUID,
                                                                      const BranchID& bid, tarnmd::Revision start,
                                                                      tarnmd::Revision stop);
  base::Error putExtraMetadataLocked(const BareRootMetadata& md, const newKeyBundles& bundles);
  base::Result<KeyBundles> getKeyBundlesReadLocked(const TLFWriterKeyBundleID& wkbID,
                                                   const TLFReaderKeyBundleID& rkbID) const;
  std::string writerKeyBundleV3Path(const TLFWriterKeyBundleID& id) const;
  std::string readerKeyBundleV3Path(const TLFReaderKeyBundleID& id) const;

  const tlf::ID tlfID_;
  const std::shared_ptr<const tarncodec::Codec> codec_;
  const std::shared_ptr<const CryptoCommon> crypto_;
  const std::shared_ptr<base::Clock> clock_;
  const std::shared_ptr<TeamMembershipChecker> teamMemChecker_;
  const MetadataVer mdVer_;
  const std::string dir_;
  const std::optional<tlf::Handle> createdFor_;

  mutable base::RWMutex lock_;
  // Guards the table itself, which read paths may add to.
  std::mutex journalsLock_;
  // Absent once shut down.
  std::optional<std::map<BranchID, mdIDJournal>> branchJournals_;
};

}  // namespace libtarn
