// MDOpsStandard: the path every revision takes between the metadata server
// and the rest of the file system. A fetched revision has both signatures,
// its own consistency and its writers' keys checked and its private data
// decrypted before it is cached and given out; a written one is encrypted,
// signed, put and cached. It keeps no state of its own: one instance serves
// every folder and task. The codec, clock and logger are given once; the
// other collaborators are asked of its configuration at the moment of use.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "libtarn/md/md_ops.h"
#include "libtarn/mdserver/md_server.h"

namespace base {
class Clock;
}
namespace logger {
class Logger;
}
namespace tarncodec {
class Codec;
}

namespace libtarn {

class BareRootMetadata;
class mdOpsConfig;

// Any value under this key lets writer keys that the user has not verified
// pass, as for a finalized folder.
inline constexpr base::ContextKey<std::string> CtxAllowUnverifiedKeys{"CtxAllowUnverifiedKeysType"};

class MDOpsStandard : public MDOps {
 public:
  // `config` must outlive the operations; a null `log` logs nothing.
  MDOpsStandard(mdOpsConfig& config, std::shared_ptr<const tarncodec::Codec> codec, std::shared_ptr<base::Clock> clock,
                std::shared_ptr<logger::Logger> log);

  base::Result<MDForHandle> GetForHandle(const base::Context& ctx, const TlfHandle& handle,
                                         MergeStatus mStatus) override;
  base::Result<ImmutableRootMetadataPtr> GetForTLF(const base::Context& ctx, const tlf::ID& id) override;
  base::Result<tlf::Handle> GetLatestHandleForTLF(const base::Context& ctx, const tlf::ID& id) override;
  base::Result<std::vector<ImmutableRootMetadataPtr>> GetRange(const base::Context& ctx, const tlf::ID& id,
                                                               tarnmd::Revision start,
                                                               tarnmd::Revision stop) override;
  base::Result<ImmutableRootMetadataPtr> GetUnmergedForTLF(const base::Context& ctx, const tlf::ID& id,
                                                           const BranchID& bid) override;
  base::Result<std::vector<ImmutableRootMetadataPtr>> GetUnmergedRange(const base::Context& ctx, const tlf::ID& id,
                                                                       const BranchID& bid, tarnmd::Revision start,
                                                                       tarnmd::Revision stop) override;
  base::Error PruneBranch(const base::Context& ctx, const tlf::ID& id, const BranchID& bid) override;
  base::Result<ImmutableRootMetadataPtr> Put(const base::Context& ctx, std::shared_ptr<RootMetadata> md,
                                             const tarncrypto::VerifyingKey& verifyingKey) override;
  base::Result<ImmutableRootMetadataPtr> PutUnmerged(const base::Context& ctx, std::shared_ptr<RootMetadata> md,
                                                     const tarncrypto::VerifyingKey& verifyingKey) override;
  base::Result<ImmutableRootMetadataPtr> ResolveBranch(const base::Context& ctx, const tlf::ID& id,
                                                       const BranchID& bid,
                                                       const std::vector<tarnblock::ID>& blocksToDelete,
                                                       std::shared_ptr<RootMetadata> md,
                                                       const tarncrypto::VerifyingKey& verifyingKey) override;

  // Verifies and decrypts one fetched record and caches the result. The
  // record is consumed: `rmds` is reset.
  base::Result<ImmutableRootMetadataPtr> processMetadata(const base::Context& ctx, const TlfHandle& handle,
                                                         RootMetadataSignedPtr& rmds,
                                                         std::shared_ptr<ExtraMetadata> extra,
                                                         std::mutex* rangeLock);

 private:
  base::Result<ImmutableRootMetadataPtr> processMetadataWithID(const base::Context& ctx, const tlf::ID& id,
                                                               const BranchID& bid, MergeStatus mStatus,
                                                               const TlfHandle& handle, RootMetadataSignedPtr& rmds,
                                                               std::shared_ptr<ExtraMetadata> extra,
                                                               std::mutex* rangeLock);
  base::Error verifyWriterKey(const base::Context& ctx, const RootMetadataSigned& rmds, const TlfHandle& handle,
                              std::mutex* rangeLock);
  base::Error verifyCopiedWriterKey(const base::Context& ctx, const RootMetadataSigned& rmds,
                                    const TlfHandle& handle, std::mutex* rangeLock);
  base::Error verifyKey(const base::Context& ctx, const RootMetadataSigned& rmds, const oxbeam1::UID& uid,
                        const tarncrypto::VerifyingKey& key, const TlfHandle& handle);
  base::Error convertVerifyingKeyError(const base::Context& ctx, const RootMetadataSigned& rmds,
                                       const TlfHandle& handle, base::Error err);
  base::Result<std::shared_ptr<ExtraMetadata>> getExtraMD(const base::Context& ctx, const BareRootMetadata& md);
  // The record's own handle, resolved.
  base::Result<TlfHandle> handleOf(const base::Context& ctx, const RootMetadataSigned& rmds,
                                   const ExtraMetadata* extra);
  base::Result<ImmutableRootMetadataPtr> getForTLF(const base::Context& ctx, const tlf::ID& id,
                                                   const BranchID& bid, MergeStatus mStatus);
  base::Result<std::vector<ImmutableRootMetadataPtr>> getRange(const base::Context& ctx, const tlf::ID& id,
                                                               const BranchID& bid, MergeStatus mStatus,
                                                               tarnmd::Revision start, tarnmd::Revision stop);
  base::Result<std::vector<ImmutableRootMetadataPtr>> processRange(const base::Context& ctx, const tlf::ID& id,
                                                                   const BranchID& bid, MergeStatus mStatus,
                                                                   std::vector<RootMetadataSignedPtr> rmdses);
  base::Result<ImmutableRootMetadataPtr> put(const base::Context& ctx, std::shared_ptr<RootMetadata> md,
                                             const tarncrypto::VerifyingKey& verifyingKey);

  mdOpsConfig& config_;
  const std::shared_ptr<const tarncodec::Codec> codec_;
  const std::shared_ptr<base::Clock> clock_;
  std::shared_ptr<logger::Logger> log_;
};

}  // namespace libtarn
