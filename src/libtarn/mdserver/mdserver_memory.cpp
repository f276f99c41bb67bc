/*
 * Keeps a local metadata server's whole state in process memory: encoded revisions by folder and
 * branch, key bundles by ID, and the maps from handles to folders and from devices to branches.
 * The state sits in one shared block, so copies made from a server see each other's puts and wake
 * each other's registrations. Reads and puts check the context, take the shared reader-writer lock
 * and then work through helpers that expect it to be held. Those helpers must not call the public
 * methods, which would take the lock again. Revisions are stored encoded and decoded afresh for
 * each read.
 */
#include "libtarn/mdserver/mdserver_memory.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "base/format.h"
#include "base/rw_mutex.h"
#include "libtarn/context/run_unless_canceled.h"
#include "libtarn/md/root_metadata_signed.h"
#include "tarnmd/server_errors.h"

namespace libtarn {

namespace {

using tarnmd::ServerError;
using tarnmd::ServerErrorBadRequest;
using tarnmd::ServerErrorUnauthorized;

using mdBlockKey = std::pair<tlf::ID, BranchID>;
// The device is its crypt key's ID.
using mdBranchKey = std::pair<tlf::ID, std::string>;
using mdExtraWriterKey = std::pair<tlf::ID, TLFWriterKeyBundleID>;
using mdExtraReaderKey = std::pair<tlf::ID, TLFReaderKeyBundleID>;

// The underlying error is built once, and each call returns its own wrapping of it.
base::Error errMDServerMemoryShutdown() {
  static const base::Error err = base::NewError("MDServerMemory is shutdown");
  return base::Wrap(err);
}

// Merged goes with the null branch and unmerged with a real one; either mix is an error. A caller
// reading the device's own unmerged branch therefore has to resolve its ID first.
base::Result<mdBlockKey> getMDKey(const tlf::ID& id, const BranchID& bid, MergeStatus mStatus) {
  if ((mStatus == MergeStatus::Merged) != (bid == NullBranchID)) {
    return base::Errorf("mstatus=%v is inconsistent with bid=%v", mStatus, bid);
  }
  return mdBlockKey{id, bid};
}

// The list index of `rev`, clamped to [0, last]; saturating, so extreme
// bounds cannot overflow.
int64_t indexOf(tarnmd::Revision rev, int64_t initial, int64_t last) {
  // With initial 5 and last 3, revision 7 gives 2, revision 2 gives -3 and is clamped to 0, and
  // revision 100 is clamped to 3. If the subtraction overflows, comparing the two numbers tells
  // which end to use.
  int64_t offset = 0;
  if (__builtin_sub_overflow(tarnmd::Number(rev), initial, &offset)) {
    offset = tarnmd::Number(rev) < initial ? 0 : last;
  }
  return std::clamp<int64_t>(offset, 0, last);
}

}  // namespace

// One stored revision. The version is kept beside the bytes because decoding needs it, and the
// timestamp is this server's clock at the put.
struct mdBlockMem {
  base::Bytes encodedMd;
  base::Time timestamp;
  MetadataVer version{};
};

// The block at index i holds revision initialRevision + i. A list in the table is never empty: Put
// creates it and appends its first block under one hold of the lock, and the head lookup relies on
// that when it takes the last block.
struct mdBlockMemList {
  tarnmd::Revision initialRevision{};
  std::vector<mdBlockMem> blocks;
};

// The state that a server and its copies hold in common. The lock guards every table here; the
// update manager has a mutex of its own, taken after this lock when both are held.
struct mdServerMemShared {
  base::RWMutex lock;
  // Absent once shut down, as are the other optional tables.
  std::optional<std::map<std::string, tlf::ID>> handleDb{std::in_place};
  // Written only when getHandleID creates a folder, so it holds the handle the folder was made
  // for. Before the first merged revision this is what readers and writers are checked against.
  std::optional<std::map<tlf::ID, tlf::Handle>> latestHandleDb{std::in_place};
  std::map<mdBlockKey, mdBlockMemList> mdDb;
  std::map<mdExtraWriterKey, TLFWriterKeyBundleV3> writerKeyBundleDb;
  std::map<mdExtraReaderKey, TLFReaderKeyBundleV3> readerKeyBundleDb;
  // At most one current branch for each folder and device. An entry appears when a put opens a
  // branch and goes when that device prunes it.
  std::optional<std::map<mdBranchKey, BranchID>> branchDb{std::in_place};
  std::optional<mdServerLocalTruncateLockManager> truncateLockManager{std::in_place};
  mdServerLocalUpdateManager updateManager;
};

// codec_ is read through the member config_, because the parameter has been moved from by then.
// This needs config_ to be declared before codec_.
MDServerMemory::MDServerMemory(std::shared_ptr<const mdServerLocalConfig> config, std::shared_ptr<logger::Logger> log,
                               std::shared_ptr<mdServerMemShared> shared)
    : config_(std::move(config)), codec_(config_->Codec()), log_(std::move(log)), shared_(std::move(shared)) {}

// Starts a fresh shared state, unlike copy. The logger is made in its own statement, before config
// is moved into the new server.
base::Result<std::shared_ptr<MDServerMemory>> NewMDServerMemory(std::shared_ptr<const mdServerLocalConfig> config) {
  std::shared_ptr<logger::Logger> log = config->MakeLogger("MDSM");
  return std::make_shared<MDServerMemory>(std::move(config), std::move(log), std::make_shared<mdServerMemShared>());
}

// Shutdown resets the optional tables together under the write lock, so the absence of handleDb
// stands for all of them. The caller must hold the lock, and must pass this check before
// dereferencing any of those tables.
base::Error MDServerMemory::checkShutdownRLocked() const {
  return shared_->handleDb ? base::Error() : errMDServerMemoryShutdown();
}

// Asks for the session on each call, so the key follows the current login. Errors come back
// unwrapped, and callers that promise a ServerError wrap them.
base::Result<tarncrypto::CryptPublicKey> MDServerMemory::getCurrentDeviceKey(const base::Context& ctx) {
  TARN_ASSIGN_OR_RETURN(SessionInfo session, config_->currentSessionGetter()->GetCurrentSession(ctx));
  return session.CryptPublicKey;
}

// Each call builds a new immutable record from the stored bytes, so what a reader holds stays
// valid after the lock is released.
base::Result<RootMetadataSignedPtr> MDServerMemory::decode(const tlf::ID& id, MetadataVer version,
                                                           const base::Bytes& encoded, base::Time timestamp) const {
  TARN_ASSIGN_OR_RETURN(RootMetadataSigned rmds,
                        DecodeRootMetadataSigned(*codec_, id, version, config_->MetadataVersion(), encoded, timestamp));
  return RootMetadataSignedPtr(std::make_shared<const RootMetadataSigned>(std::move(rmds)));
}

// Folders for handles.

base::Result<std::pair<tlf::ID, bool>> MDServerMemory::getHandleID(const base::Context& ctx,
                                                                   const tlf::Handle& handle) {
  // The encoded handle is the table's key, so two handles name the same folder exactly when they
  // encode to the same bytes. Encoding needs no shared state and is done before taking the lock.
  base::Result<base::Bytes> encoded = codec_->Encode(handle);
  if (!encoded.ok()) return ServerError(encoded.error());
  const std::string key(encoded->begin(), encoded->end());
  // The write lock is taken even for a plain lookup, because the search and the insertion must
  // share one hold. Otherwise two callers could each make a folder for the same handle.
  base::WriteGuard guard(shared_->lock);
  TARN_RETURN_IF_ERROR(checkShutdownRLocked());
  auto found = shared_->handleDb->find(key);
  // A known handle is answered without a reader check here; GetForHandle goes on to GetForTLF,
  // which makes that check.
  if (found != shared_->handleDb->end()) return std::pair{found->second, false};

  base::Result<SessionInfo> session = config_->currentSessionGetter()->GetCurrentSession(ctx);
  if (!session.ok()) return ServerError(session.error());
  // A folder is created only for someone who can read its handle, so a refused caller leaves no
  // entry in either table.
  TARN_ASSIGN_OR_RETURN(bool reader, isReaderOfHandle(ctx, *config_->teamMembershipChecker(), session->UID, handle));
  if (!reader) return ServerErrorUnauthorized();
  base::Result<tlf::ID> id = config_->cryptoPure()->MakeRandomTlfID(handle.Type());
  if (!id.ok()) return ServerError(id.error());
  (*shared_->handleDb)[key] = *id;
  (*shared_->latestHandleDb)[*id] = handle;
  return std::pair{*id, true};
}

base::Result<MDServerHead> MDServerMemory::GetForHandle(const base::Context& ctx, const tlf::Handle& handle,
                                                        MergeStatus mStatus) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  TARN_ASSIGN_OR_RETURN(auto idCreated, getHandleID(ctx, handle));
  // A folder made by this very call has no revisions yet, so there is nothing to read.
  if (idCreated.second) return MDServerHead{idCreated.first, nullptr};
  // getHandleID has released the lock by now, which GetForTLF needs since it takes the lock
  // itself.
  TARN_ASSIGN_OR_RETURN(RootMetadataSignedPtr md, GetForTLF(ctx, idCreated.first, NullBranchID, mStatus));
  return MDServerHead{idCreated.first, std::move(md)};
}

// Reads.

base::Error MDServerMemory::checkReaderRLocked(const base::Context& ctx, const tlf::ID& id,
                                               const SessionInfo& session, const RootMetadataSignedPtr& mergedHead) {
  // Owns the bundles that the gate points to, so it has to outlive the check below.
  std::shared_ptr<ExtraMetadata> extra;
  TARN_ASSIGN_OR_RETURN(folderGate gate, gateRLocked(id, mergedHead, &extra));
  return checkLocalReader(ctx, *config_->teamMembershipChecker(), session.UID, gate);
}

// The gate holds plain pointers into mergedHead, *extra and the handle table. It is valid only
// while the caller keeps the first two alive and goes on holding the lock.
base::Result<folderGate> MDServerMemory::gateRLocked(const tlf::ID& id, const RootMetadataSignedPtr& mergedHead,
                                                     std::shared_ptr<ExtraMetadata>* extra) {
  if (mergedHead != nullptr) {
    base::Result<std::shared_ptr<ExtraMetadata>> got = getExtraMetadataRLocked(mergedHead->bare());
    if (!got.ok()) return ServerError(got.error());
    *extra = std::move(*got);
  }
  // Dereferencing the table relies on an earlier shutdown check; both callers get one from
  // getHeadForTLFRLocked when they fetch the merged head.
  auto h = shared_->latestHandleDb->find(id);
  return folderGate{mergedHead == nullptr ? nullptr : &mergedHead->bare(), extra->get(),
                    h == shared_->latestHandleDb->end() ? nullptr : &h->second};
}

// Checks a read's arguments and the user's right to read, then returns the branch to use. A null
// branch for an unmerged read means that this device has none, which callers answer with an empty
// result.
base::Result<BranchID> MDServerMemory::checkGetParamsRLocked(const base::Context& ctx, const tlf::ID& id,
                                                             const BranchID& bid, MergeStatus mStatus) {
  if (mStatus == MergeStatus::Merged && bid != NullBranchID) return ServerErrorBadRequest("Invalid branch ID");
  // Permission is judged by the merged head even when an unmerged branch is being read.
  base::Result<RootMetadataSignedPtr> mergedHead = getHeadForTLFRLocked(id, NullBranchID, MergeStatus::Merged);
  if (!mergedHead.ok()) return ServerError(mergedHead.error());
  base::Result<SessionInfo> session = config_->currentSessionGetter()->GetCurrentSession(ctx);
  if (!session.ok()) return ServerError(session.error());
  TARN_RETURN_IF_ERROR(checkReaderRLocked(ctx, id, *session, *mergedHead));
  if (mStatus == MergeStatus::Unmerged && bid == NullBranchID) return getBranchIDRLocked(ctx, id);
  return bid;
}

// No recorded branch is not an error: the result is then NullBranchID.
base::Result<BranchID> MDServerMemory::getBranchIDRLocked(const base::Context& ctx, const tlf::ID& id) {
  base::Result<tarncrypto::CryptPublicKey> key = getCurrentDeviceKey(ctx);
  if (!key.ok()) return ServerError(key.error());
  TARN_RETURN_IF_ERROR(checkShutdownRLocked());
  auto it = shared_->branchDb->find(mdBranchKey{id, key->KID().String()});
  return it == shared_->branchDb->end() ? NullBranchID : it->second;
}

// Gives a null pointer when the branch has no revisions. Errors are left unwrapped for the callers
// to turn into a ServerError.
base::Result<RootMetadataSignedPtr> MDServerMemory::getHeadForTLFRLocked(const tlf::ID& id, const BranchID& bid,
                                                                         MergeStatus mStatus) {
  TARN_ASSIGN_OR_RETURN(mdBlockKey key, getMDKey(id, bid, mStatus));
  TARN_RETURN_IF_ERROR(checkShutdownRLocked());
  auto it = shared_->mdDb.find(key);
  if (it == shared_->mdDb.end()) return RootMetadataSignedPtr();
  const mdBlockMem& last = it->second.blocks.back();
  return decode(id, last.version, last.encodedMd, last.timestamp);
}

base::Result<RootMetadataSignedPtr> MDServerMemory::getForTLFRLocked(const base::Context& ctx, const tlf::ID& id,
                                                                     const BranchID& bid, MergeStatus mStatus) {
  TARN_ASSIGN_OR_RETURN(BranchID branch, checkGetParamsRLocked(ctx, id, bid, mStatus));
  // Without this return, getMDKey would refuse the null branch for an unmerged read, and a device
  // without a branch would get an error instead of no head.
  if (mStatus == MergeStatus::Unmerged && branch == NullBranchID) return RootMetadataSignedPtr();
  base::Result<RootMetadataSignedPtr> head = getHeadForTLFRLocked(id, branch, mStatus);
  if (!head.ok()) return ServerError(head.error());
  return head;
}

base::Result<RootMetadataSignedPtr> MDServerMemory::GetForTLF(const base::Context& ctx, const tlf::ID& id,
                                                              const BranchID& bid, MergeStatus mStatus) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  base::ReadGuard guard(shared_->lock);
  return getForTLFRLocked(ctx, id, bid, mStatus);
}

base::Result<std::vector<RootMetadataSignedPtr>> MDServerMemory::getRangeRLocked(
    const base::Context& ctx, const tlf::ID& id, const BranchID& bid, MergeStatus mStatus, tarnmd::Revision start,
    tarnmd::Revision stop) {
  log_->CDebugf(ctx, "GetRange %d %d (%s)", tarnmd::Number(start), tarnmd::Number(stop), String(mStatus));
  TARN_ASSIGN_OR_RETURN(BranchID branch, checkGetParamsRLocked(ctx, id, bid, mStatus));
  std::vector<RootMetadataSignedPtr> mds;
  if (mStatus == MergeStatus::Unmerged && branch == NullBranchID) return mds;
  base::Result<mdBlockKey> key = getMDKey(id, branch, mStatus);
  if (!key.ok()) return ServerError(key.error());
  TARN_RETURN_IF_ERROR(checkShutdownRLocked());
  auto it = shared_->mdDb.find(*key);
  if (it == shared_->mdDb.end() || start > stop) return mds;
  const mdBlockMemList& list = it->second;
  const int64_t initial = tarnmd::Number(list.initialRevision);
  const int64_t size = static_cast<int64_t>(list.blocks.size());
  // The start is clamped to size, not size - 1, so one past the last revision gives an empty loop.
  // With revisions 5 to 7 stored, a start of 8 gives index 3.
  const int64_t first = indexOf(start, initial, size);
  // The end is exclusive. With revisions 5 to 7 stored, the range 6 to 9 gives first 1 and end 3,
  // so 6 and 7 are returned. A stop of 4 needs its own case, because clamping it to index 0 and
  // adding 1 would return revision 5.
  const int64_t end = tarnmd::Number(stop) < initial ? 0 : indexOf(stop, initial, size - 1) + 1;
  for (int64_t i = first; i < end; ++i) {
    const mdBlockMem& block = list.blocks[static_cast<size_t>(i)];
    base::Result<RootMetadataSignedPtr> md = decode(id, block.version, block.encodedMd, block.timestamp);
    if (!md.ok()) return ServerError(md.error());
    // A record's place in the list implies its revision number; a decoded record that disagrees
    // fails the whole range instead of being returned under the wrong number.
    const tarnmd::Revision want{initial + i};
    if ((*md)->bare().RevisionNumber() != want) {
      return ServerError(base::Errorf("expected revision %v, got %v", want, (*md)->bare().RevisionNumber()));
    }
    mds.push_back(std::move(*md));
  }
  return mds;
}

base::Result<std::vector<RootMetadataSignedPtr>> MDServerMemory::GetRange(const base::Context& ctx,
                                                                          const tlf::ID& id, const BranchID& bid,
                                                                          MergeStatus mStatus,
                                                                          tarnmd::Revision start,
                                                                          tarnmd::Revision stop) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  base::ReadGuard guard(shared_->lock);
  return getRangeRLocked(ctx, id, bid, mStatus, start, stop);
}

// Key bundles.

base::Result<KeyBundles> MDServerMemory::getKeyBundlesRLocked(const tlf::ID& id, const TLFWriterKeyBundleID& wkbID,
                                                              const TLFReaderKeyBundleID& rkbID) {
  TARN_RETURN_IF_ERROR(checkShutdownRLocked());
  const CryptoCommon& crypto = *config_->cryptoPure();
  KeyBundles bundles;
  // A nil ID asks for no bundle and leaves its pointer null; an ID that is given but not stored is
  // an error.
  if (!wkbID.IsNil()) {
    auto it = shared_->writerKeyBundleDb.find({id, wkbID});
    if (it == shared_->writerKeyBundleDb.end()) return base::Errorf("Could not find WKB for ID %s", wkbID);
    // The ID is recomputed from the stored contents, so a bundle that no longer matches its ID is
    // not handed out.
    TARN_RETURN_IF_ERROR(checkWKBID(crypto, wkbID, it->second));
    // The bundle is copied out of the table, so the result does not depend on the entry or on the
    // lock after this call.
    bundles.wkb = std::make_shared<const TLFWriterKeyBundleV3>(it->second);
  }
  if (!rkbID.IsNil()) {
    auto it = shared_->readerKeyBundleDb.find({id, rkbID});
    if (it == shared_->readerKeyBundleDb.end()) return base::Errorf("Could not find RKB for ID %s", rkbID);
    TARN_RETURN_IF_ERROR(checkRKBID(crypto, rkbID, it->second));
    bundles.rkb = std::make_shared<const TLFReaderKeyBundleV3>(it->second);
  }
  return bundles;
}

// The getter has to be the variant that expects the lock: this runs inside reads and puts that
// already hold it, and GetKeyBundles would take it again.
base::Result<std::shared_ptr<ExtraMetadata>> MDServerMemory::getExtraMetadataRLocked(const BareRootMetadata& md) {
  return getExtraMetadata(
      [this](const tlf::ID& id, const TLFWriterKeyBundleID& wkbID, const TLFReaderKeyBundleID& rkbID) {
        return getKeyBundlesRLocked(id, wkbID, rkbID);
      },
      md);
}

base::Result<KeyBundles> MDServerMemory::GetKeyBundles(const base::Context& ctx, const tlf::ID& id,
                                                       const TLFWriterKeyBundleID& wkbID,
                                                       const TLFReaderKeyBundleID& rkbID) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  base::ReadGuard guard(shared_->lock);
  base::Result<KeyBundles> bundles = getKeyBundlesRLocked(id, wkbID, rkbID);
  if (!bundles.ok()) return ServerError(bundles.error());
  return bundles;
}

base::Result<tlf::Handle> MDServerMemory::GetLatestHandleForTLF(const base::Context& ctx, const tlf::ID& id) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  base::ReadGuard guard(shared_->lock);
  TARN_RETURN_IF_ERROR(checkShutdownRLocked());
  auto it = shared_->latestHandleDb->find(id);
  // An unknown folder gives a default handle, not an error.
  return it == shared_->latestHandleDb->end() ? tlf::Handle() : it->second;
}

// Puts.

base::Error MDServerMemory::checkWriterLocked(const base::Context& ctx, const tlf::ID& id,
                                              const SessionInfo& session, const RootMetadataSigned& md,
                                              const ExtraMetadata* extra) {
  // The merged head decides who may write, for a put to an unmerged branch as well.
  base::Result<RootMetadataSignedPtr> mergedHead = getHeadForTLFRLocked(id, NullBranchID, MergeStatus::Merged);
  if (!mergedHead.ok()) return ServerError(mergedHead.error());
  std::shared_ptr<ExtraMetadata> headExtra;
  TARN_ASSIGN_OR_RETURN(folderGate gate, gateRLocked(id, *mergedHead, &headExtra));
  return checkLocalWriter(ctx, *config_->teamMembershipChecker(), *codec_, session.UID, session.VerifyingKey, gate,
                          md.bare(), extra);
}

// Works in three stages: checks of the record itself without the lock, then checks against the
// stored state under the write lock, then the changes. The lock is held from the permission check
// to the last change, so the head that the record was compared with is still the head when it is
// appended.
base::Error MDServerMemory::Put(const base::Context& ctx, const RootMetadataSigned& rmds,
                                std::shared_ptr<const ExtraMetadata> extra) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  base::Result<SessionInfo> session = config_->currentSessionGetter()->GetCurrentSession(ctx);
  if (!session.ok()) return ServerError(session.error());
  const tarncodec::Codec& codec = *codec_;
  TeamMembershipChecker& checker = *config_->teamMembershipChecker();
  if (base::Error err = rmds.IsValidAndSigned(ctx, codec, *config_->cryptoPure(), checker, extra.get())) {
    return ServerErrorBadRequest(err.Message());
  }
  // A valid signature is not enough: the last modifier must be the user and device key of the
  // current session.
  if (base::Error err = rmds.IsLastModifiedBy(session->UID, session->VerifyingKey)) {
    return ServerErrorBadRequest(err.Message());
  }
  const BareRootMetadata& md = rmds.bare();
  const tlf::ID id = md.TlfID();
  base::WriteGuard guard(shared_->lock);
  TARN_RETURN_IF_ERROR(checkWriterLocked(ctx, id, *session, rmds, extra.get()));

  const BranchID bid = md.BID();
  const MergeStatus mStatus = md.MergedStatus();
  base::Result<RootMetadataSignedPtr> head = getHeadForTLFRLocked(id, bid, mStatus);
  if (!head.ok()) return ServerError(head.error());
  // The getter reads a single merged revision, with the same start and stop. It uses the helper
  // that expects the lock, because the write lock is held here.
  base::Result<bool> recordBranch = checkLocalSuccessor(codec, md, *head, [&](tarnmd::Revision rev) {
    return getRangeRLocked(ctx, id, NullBranchID, MergeStatus::Merged, rev, rev);
  });
  // Passed on unwrapped, so the caller can still tell a conflict from other failures by its type.
  if (!recordBranch.ok()) return recordBranch.error();

  // Everything that can fail comes before the first change, so a refused
  // put leaves the branch, its device's record and the bundles as they were.
  base::Result<tarncrypto::CryptPublicKey> deviceKey = getCurrentDeviceKey(ctx);
  if (!deviceKey.ok()) return ServerError(deviceKey.error());
  base::Result<base::Bytes> encoded = EncodeRootMetadataSigned(codec, rmds);
  if (!encoded.ok()) return ServerError(encoded.error());
  base::Result<mdBlockKey> key = getMDKey(id, bid, mStatus);
  if (!key.ok()) return ServerError(key.error());
  TARN_RETURN_IF_ERROR(checkShutdownRLocked());
  base::Result<newKeyBundles> bundles = keyBundlesToStore(md, extra.get());
  if (!bundles.ok()) return ServerError(bundles.error());

  // From here on, an unmerged read by this device that names no branch resolves to bid.
  if (*recordBranch) (*shared_->branchDb)[mdBranchKey{id, deviceKey->KID().String()}] = bid;
  if (bundles->wkb != nullptr) shared_->writerKeyBundleDb[{id, md.GetTLFWriterKeyBundleID()}] = *bundles->wkb;
  if (bundles->rkb != nullptr) shared_->readerKeyBundleDb[{id, md.GetTLFReaderKeyBundleID()}] = *bundles->rkb;
  // An existing list is left as it is. Only a new one takes its initial revision from this record,
  // and later indexes are counted from that number.
  auto [list, added] = shared_->mdDb.try_emplace(*key);
  if (added) list->second.initialRevision = md.RevisionNumber();
  list->second.blocks.push_back(mdBlockMem{std::move(*encoded), config_->Clock()->Now(), md.Version()});

  // An unmerged put wakes nobody, nor does a merged one that has both the rekey flag and the
  // copied-writer-metadata flag; a merged put with only one of the two does. The revision is
  // already in the list and the write lock still held, so a woken reader waits for the lock and
  // then finds it.
  if (mStatus == MergeStatus::Merged && !(md.IsRekeySet() && md.IsWriterMetadataCopiedSet())) {
    shared_->updateManager.setHead(id, this);
  }
  return {};
}

base::Error MDServerMemory::PruneBranch(const base::Context& ctx, const tlf::ID& id, const BranchID& bid) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  if (bid == NullBranchID) return ServerErrorBadRequest("Invalid branch ID");
  base::WriteGuard guard(shared_->lock);
  TARN_ASSIGN_OR_RETURN(BranchID current, getBranchIDRLocked(ctx, id));
  // A device can prune only the branch recorded for it in this folder; naming another one is a bad
  // request.
  if (current == NullBranchID || current != bid) return ServerErrorBadRequest("Invalid branch ID");
  base::Result<tarncrypto::CryptPublicKey> key = getCurrentDeviceKey(ctx);
  if (!key.ok()) return ServerError(key.error());
  TARN_RETURN_IF_ERROR(checkShutdownRLocked());
  // Only the device's record goes. The branch's revisions stay in mdDb and can still be read by
  // giving the branch ID.
  shared_->branchDb->erase(mdBranchKey{id, key->KID().String()});
  return {};
}

// Registrations.

base::Result<tarnmd::Revision> MDServerMemory::getCurrentMergedHeadRevision(const base::Context& ctx,
                                                                            const tlf::ID& id) {
  // Goes through the public read, which takes the lock, so this must not be called with the lock
  // held.
  TARN_ASSIGN_OR_RETURN(RootMetadataSignedPtr head, GetForTLF(ctx, id, NullBranchID, MergeStatus::Merged));
  // Revision 0 stands for a folder that has no merged revision yet.
  return head == nullptr ? tarnmd::Revision{0} : head->bare().RevisionNumber();
}

base::Result<base::ErrorHandOff> MDServerMemory::RegisterForUpdate(const base::Context& ctx, const tlf::ID& id,
                                                                   tarnmd::Revision currHead) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  // One hold across the read and the registration, so that no merged put
  // falls between them.
  base::ReadGuard guard(shared_->lock);
  // getCurrentMergedHeadRevision would take the lock again, so the head is read with the helper.
  // This read also refuses a user who may not read the folder.
  TARN_ASSIGN_OR_RETURN(RootMetadataSignedPtr head, getForTLFRLocked(ctx, id, NullBranchID, MergeStatus::Merged));
  const tarnmd::Revision merged = head == nullptr ? tarnmd::Revision{0} : head->bare().RevisionNumber();
  // The read lock is enough, since the manager guards its own tables; registrations for different
  // copies can arrive together.
  return shared_->updateManager.registerForUpdate(id, currHead, merged, this);
}

// Copies may keep the shared state alive after this instance, and the manager knows instances by
// address, so this one has to be withdrawn before the address can be reused.
MDServerMemory::~MDServerMemory() { shared_->updateManager.forget(this); }

// Needs neither the shared lock nor a shutdown check: the manager has its own mutex, and Shutdown
// does not remove it.
void MDServerMemory::CancelRegistration(const base::Context&, const tlf::ID& id) {
  shared_->updateManager.cancel(id, this);
}

base::ErrorHandOff MDServerMemory::CheckForRekeys(const base::Context&) { return answeredRekeyCheck(); }

// Truncate locks.

base::Result<bool> MDServerMemory::truncateLockStep(const base::Context& ctx, const tlf::ID& id, bool take) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  // The lock table has no mutex of its own, so both taking and freeing need the write lock.
  base::WriteGuard guard(shared_->lock);
  TARN_RETURN_IF_ERROR(checkShutdownRLocked());
  TARN_ASSIGN_OR_RETURN(tarncrypto::CryptPublicKey key, getCurrentDeviceKey(ctx));
  // The reference stays valid through the call because Shutdown, which destroys the manager, needs
  // the same write lock.
  mdServerLocalTruncateLockManager& locks = *shared_->truncateLockManager;
  return take ? locks.truncateLock(key, id) : locks.truncateUnlock(key, id);
}

base::Result<bool> MDServerMemory::TruncateLock(const base::Context& ctx, const tlf::ID& id) {
  return truncateLockStep(ctx, id, true);
}

base::Result<bool> MDServerMemory::TruncateUnlock(const base::Context& ctx, const tlf::ID& id) {
  return truncateLockStep(ctx, id, false);
}

// Life cycle and test hooks.

void MDServerMemory::Shutdown() {
  // The tables are shared, so this shuts down every copy. Revisions and bundles stay in memory
  // until the last copy goes, but the shutdown check keeps reads from reaching them. A second call
  // changes nothing.
  base::WriteGuard guard(shared_->lock);
  shared_->handleDb.reset();
  shared_->latestHandleDb.reset();
  shared_->branchDb.reset();
  shared_->truncateLockManager.reset();
}

bool MDServerMemory::isShutdown() {
  base::ReadGuard guard(shared_->lock);
  // The check returns an error exactly when the server is shut down, and an error converts to
  // true.
  return static_cast<bool>(checkShutdownRLocked());
}

// The new server shares all stored state but takes its session, device and metadata version from
// its own config. It registers under its own address, so a put through one copy can wake the
// other.
std::shared_ptr<mdServerLocal> MDServerMemory::copy(std::shared_ptr<const mdServerLocalConfig> config) {
  std::shared_ptr<logger::Logger> log = config->MakeLogger("");
  return std::make_shared<MDServerMemory>(std::move(config), std::move(log), shared_);
}

base::Error MDServerMemory::addNewAssertionForTest(const oxbeam1::UID& uid,
                                                   const oxbeam1::SocialAssertion& assertion) {
  base::WriteGuard guard(shared_->lock);
  TARN_RETURN_IF_ERROR(checkShutdownRLocked());
  const tarncodec::Codec& codec = *codec_;
  // The loop adds entries to handleDb, so it walks a snapshot; walking the live map could also
  // visit the entries it has just added.
  const std::map<std::string, tlf::ID> known = *shared_->handleDb;
  for (const auto& [encoded, id] : known) {
    tlf::Handle h;
    TARN_RETURN_IF_ERROR(codec.Decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(encoded.data()),
                                                               encoded.size()),
                                      &h));
    tlf::Handle resolved = h.ResolveAssertions({{assertion, uid.AsUserOrTeam()}});
    // A handle that the assertion does not change already has its entry.
    if (resolved == h) continue;
    // The resolved handle becomes a second key for the same folder. The old key stays, so both
    // forms lead to one ID. A failure partway through keeps the entries added before it.
    TARN_ASSIGN_OR_RETURN(base::Bytes newEncoded, codec.Encode(resolved));
    (*shared_->handleDb)[std::string(newEncoded.begin(), newEncoded.end())] = id;
  }
  return {};
}

}  // namespace libtarn
