// The rules both local metadata servers (and the write journal) share: who
// may read and write a folder, the assembly of a revision's key bundles into
// its extra metadata, the update registrations, and the truncate locks.
//
// Lock order: a server takes its own lock before the update manager's; the
// manager never calls back into a server. The truncate-lock table has no
// lock: its server touches it only under its own exclusive lock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/context.h"
#include "base/hand_off.h"
#include "base/result.h"
#include "libtarn/md/bare_root_metadata.h"
#include "libtarn/md/key_bundle_v3.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/vevuv/vevuv.h"
#include "tarncodec/codec.h"
#include "tarncrypto/keys.h"
#include "tarnmd/revision.h"
#include "tlf/handle.h"
#include "tlf/id.h"

namespace libtarn {

// The reader rule over a handle: a team reader for a single-team handle
// (its first writer is the team), the handle's own reader test otherwise.
// A checker error comes back as ServerError.
base::Result<bool> isReaderOfHandle(const base::Context& ctx, TeamMembershipChecker& checker,
                                    const oxbeam1::UID& uid, const tlf::Handle& h);
// A team writer with that device key for a single-team handle, a listed
// writer otherwise.
base::Result<bool> isWriterOfHandle(const base::Context& ctx, TeamMembershipChecker& checker,
                                    const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& verifyingKey,
                                    const tlf::Handle& h);

// The reader rule against the folder's merged head.
base::Result<bool> isReader(const base::Context& ctx, TeamMembershipChecker& checker, const oxbeam1::UID& uid,
                            const BareRootMetadata& mergedMasterHead, const ExtraMetadata* extra);

// A writer of the merged head's folder, or a reader whose new revision is a
// valid rekey request; a team folder's readers never pass.
base::Result<bool> isWriterOrValidRekey(const base::Context& ctx, TeamMembershipChecker& checker,
                                        const tarncodec::Codec& codec, const oxbeam1::UID& uid,
                                        const tarncrypto::VerifyingKey& verifyingKey,
                                        const BareRootMetadata& mergedMasterHead, const BareRootMetadata& newMd,
                                        const ExtraMetadata* prevExtra, const ExtraMetadata* extra);

using keyBundleGetter =
    std::function<base::Result<KeyBundles>(const tlf::ID&, const TLFWriterKeyBundleID&, const TLFReaderKeyBundleID&)>;

// The version-3 extra metadata of a record from the stored bundles it names,
// neither marked new; none for a record that names no bundle (version 2).
base::Result<std::shared_ptr<ExtraMetadata>> getExtraMetadata(const keyBundleGetter& getter,
                                                              const BareRootMetadata& md);

// What a local server checks a read or a put of one folder against: the
// folder's merged head with that head's extra metadata, or, before the first
// merged revision, the handle the server made the folder for (none when this
// server never made it).
struct folderGate {
  const BareRootMetadata* mergedHead = nullptr;
  const ExtraMetadata* headExtra = nullptr;
  const tlf::Handle* createdFor = nullptr;
};

// ServerErrorUnauthorized unless the user may read the folder; a folder
// this server never made has nothing to read and passes. A failed check is
// a ServerError.
base::Error checkLocalReader(const base::Context& ctx, TeamMembershipChecker& checker, const oxbeam1::UID& uid,
                             const folderGate& gate);
// ServerErrorUnauthorized unless the put of `newMd` is the user's to make: a
// writer or valid rekeyer of the merged head, or before it a writer of the
// handle the folder was made for. A put to a folder this server never made
// is refused.
base::Error checkLocalWriter(const base::Context& ctx, TeamMembershipChecker& checker, const tarncodec::Codec& codec,
                             const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& verifyingKey,
                             const folderGate& gate, const BareRootMetadata& newMd, const ExtraMetadata* extra);

// The bundles a put stores: those its version-3 extra metadata marks new.
struct newKeyBundles {
  const TLFWriterKeyBundleV3* wkb = nullptr;
  const TLFReaderKeyBundleV3* rkb = nullptr;
};
// "Invalid extra metadata" for another kind; a bundle marked new whose ID
// the record lacks fails with "writer key bundle ID is empty" or "reader key
// bundle ID is empty".
base::Result<newKeyBundles> keyBundlesToStore(const BareRootMetadata& md, const ExtraMetadata* extra);

// The merged revision at `rev`, as a range read of one revision gives it.
using mergedRevisionGetter = std::function<base::Result<std::vector<RootMetadataSignedPtr>>(tarnmd::Revision rev)>;

// Checks that `md` follows its branch: the branch's head, or for the first
// revision of an unmerged branch the merged revision before it (a
// ServerError "Expected 1 MD block got %d" without exactly one). True when
// the put opens a branch that the device must record. A conflict comes back
// as the successor check gives it.
base::Result<bool> checkLocalSuccessor(const tarncodec::Codec& codec, const BareRootMetadata& md,
                                       const RootMetadataSignedPtr& branchHead,
                                       const mergedRevisionGetter& mergedAt);

// A local server has no rekeys to check: the answer, success, is there at once.
base::ErrorHandOff answeredRekeyCheck();

// The update registrations of every copy of one local server. Instances are
// told apart by identity; a registration answers once.
class mdServerLocalUpdateManager {
 public:
  // Fires at once when the merged head is newer than the caller's and was
  // not put by the caller; otherwise pending until another instance puts.
  // A second pending registration of one instance is a programming error.
  base::ErrorHandOff registerForUpdate(const tlf::ID& id, tarnmd::Revision currHead,
                                       tarnmd::Revision currMergedHeadRev, const mdServerLocal* server);
  // After a merged put by `server`: wakes every other instance's registration.
  void setHead(const tlf::ID& id, const mdServerLocal* server);
  // "Registration canceled" to this instance's registration, if it has one.
  void cancel(const tlf::ID& id, const mdServerLocal* server);
  // An instance going away: its registrations are canceled and it is no
  // longer any folder's last writer, so that an instance made later at the
  // same address starts afresh.
  void forget(const mdServerLocal* server);

 private:
  std::mutex lock_;
  std::map<tlf::ID, std::map<const mdServerLocal*, base::ErrorHandOff>> observers_;
  std::map<tlf::ID, const mdServerLocal*> sessionHeads_;
};

// One truncate lock per folder, held by a device.
class mdServerLocalTruncateLockManager {
 public:
  // True once the device holds the lock; false and ServerErrorLocked when
  // another device does.
  base::Result<bool> truncateLock(const tarncrypto::CryptPublicKey& deviceKey, const tlf::ID& id);
  // True once the lock is free; false and ServerErrorLocked when another
  // device holds it.
  base::Result<bool> truncateUnlock(const tarncrypto::CryptPublicKey& deviceKey, const tlf::ID& id);

 private:
  std::map<tlf::ID, tarncrypto::CryptPublicKey> locksDb_;
};

}  // namespace libtarn
