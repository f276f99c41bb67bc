/*
 * Keeps the chains of signed folder metadata on disk: one store maps encoded handles to folder
 * IDs, another maps a folder and device to the branch that device is on, and a directory per
 * folder holds the revisions. A call usually finds the session, then the folder's storage, made on
 * first use, and hands the work to it. The state sits in one shared object behind a readers-writer
 * lock, so that several views, each with its own configuration and session, can serve the same
 * data. Helpers named Locked expect that lock to be held; the others take it themselves and must
 * be called without it.
 */
#include "libtarn/mdserver/mdserver_disk.h"

#include <map>

#include "base/rw_mutex.h"
#include "libtarn/context/run_unless_canceled.h"
#include "libtarn/md/root_metadata_signed.h"
#include "libtarn/mdserver/mdserver_local_shared.h"
#include "libtarn/mdserver/mdserver_tlf_storage.h"
#include "libtarn/storage/level_db_store.h"
#include "tarnmd/server_errors.h"

namespace libtarn {

namespace {

using tarnmd::ServerError;
using tarnmd::ServerErrorBadRequest;
using tarnmd::ServerErrorUnauthorized;

base::Error errMDServerDiskShutdown() {
  static const base::Error err = base::NewError("MDServerDisk is shutdown");
  return base::Wrap(err);
}

// A view, not a copy: the string must outlive the span.
std::span<const uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

base::Result<tlf::ID> parseID(std::span<const uint8_t> value) {
  tlf::ID id;
  TARN_RETURN_IF_ERROR(id.UnmarshalBinary(value));
  return id;
}

}  // namespace

// State common to a server and its copies. `lock` guards the two stores, the folder map and the
// truncate locks; the update manager is called without it.
struct mdServerDiskShared {
  std::string dirPath;
  base::RWMutex lock;
  // Both absent once shut down.
  std::unique_ptr<LevelDbStore> handleDb;
  // Key: folder ID bytes, then the device's key ID bytes. Value: the encoded branch ID. No record
  // means that the device has no branch.
  std::unique_ptr<LevelDbStore> branchDb;
  // Absent once shut down.
  std::optional<std::map<tlf::ID, std::shared_ptr<mdServerTlfStorage>>> tlfStorage{std::in_place};
  mdServerLocalTruncateLockManager truncateLockManager;
  // Registrations are made under the address of the view that asked, which tells the views of one
  // store apart.
  mdServerLocalUpdateManager updateManager;
};

// `codec_` is read from the member `config_`, as the parameter has been moved from by then. This
// needs `config_` to be declared before `codec_` in the class.
MDServerDisk::MDServerDisk(std::shared_ptr<const mdServerLocalConfig> config, std::shared_ptr<logger::Logger> log,
                           std::shared_ptr<mdServerDiskShared> shared)
    : config_(std::move(config)), codec_(config_->Codec()), log_(std::move(log)), shared_(std::move(shared)) {}

// Registrations carry this object's address, so they have to go before it does; the shared state
// may live on in other views.
MDServerDisk::~MDServerDisk() { shared_->updateManager.forget(this); }

// Opens both stores at once and returns the error of the first that fails. With dirPath "/d" they
// are "/d/handles" and "/d/branches", and a folder's own storage later goes in "/d/" plus its ID.
base::Result<std::shared_ptr<MDServerDisk>> NewMDServerDir(std::shared_ptr<const mdServerLocalConfig> config,
                                                           const std::string& dirPath) {
  auto shared = std::make_shared<mdServerDiskShared>();
  shared->dirPath = dirPath;
  TARN_ASSIGN_OR_RETURN(shared->handleDb, LevelDbStore::Open(dirPath + "/handles"));
  TARN_ASSIGN_OR_RETURN(shared->branchDb, LevelDbStore::Open(dirPath + "/branches"));
  // Made before the return statement moves `config` away.
  std::shared_ptr<logger::Logger> log = config->MakeLogger("MDSD");
  return std::make_shared<MDServerDisk>(std::move(config), std::move(log), std::move(shared));
}

// The caller holds the lock, for reading or writing. Whether the optional holds a map is the
// shutdown flag: an empty map still means a running server.
base::Error MDServerDisk::checkShutdownLocked() const {
  return shared_->tlfStorage ? base::Error() : errMDServerDiskShutdown();
}

// Folders.

base::Result<std::optional<tlf::Handle>> MDServerDisk::latestHandleLocked(const tlf::ID& id) const {
  // The store is keyed by handle, so finding a handle by ID means walking all of it. Several
  // handles can lead to one ID, since addNewAssertionForTest adds records; the last match met in
  // the walk is kept.
  const tarncodec::Codec& codec = *codec_;
  std::optional<tlf::Handle> latest;
  base::Error failed;
  // A failure of the walk itself ends it with what it found so far.
  (void)shared_->handleDb->ForEachWithPrefix("", [&](std::string_view key, std::span<const uint8_t> value) {
    base::Result<tlf::ID> found = parseID(value);
    // Kept in `failed` as well, because the walk's own result is dropped; otherwise an unreadable
    // record would look like a folder with no handle.
    if (!found.ok()) return failed = found.error();
    if (*found != id) return base::Error();
    tlf::Handle h;
    if (base::Error err = codec.Decode(bytesOf(key), &h)) return failed = err;
    latest = std::move(h);
    return base::Error();
  });
  if (failed) return failed;
  return latest;
}

// Looks under the read lock first, so that calls on folders already open don't shut each other
// out, and takes the write lock only to add one.
base::Result<std::shared_ptr<mdServerTlfStorage>> MDServerDisk::getStorage(const tlf::ID& id) {
  {
    base::ReadGuard guard(shared_->lock);
    TARN_RETURN_IF_ERROR(checkShutdownLocked());
    auto it = shared_->tlfStorage->find(id);
    if (it != shared_->tlfStorage->end()) return it->second;
  }
  // The read lock was given up in between, so another task may have shut the server down or added
  // this folder. Without the second lookup, emplace would keep the other task's storage while this
  // call returned a second one for the same directory.
  base::WriteGuard guard(shared_->lock);
  TARN_RETURN_IF_ERROR(checkShutdownLocked());
  auto it = shared_->tlfStorage->find(id);
  if (it != shared_->tlfStorage->end()) return it->second;
  base::Result<std::optional<tlf::Handle>> createdFor = latestHandleLocked(id);
  if (!createdFor.ok()) return ServerError(createdFor.error());
  // Built from the configuration of whichever view asks first; the other views then share this
  // object.
  auto storage = std::make_shared<mdServerTlfStorage>(id, codec_, config_->cryptoPure(), config_->Clock(),
                                                      config_->teamMembershipChecker(), config_->MetadataVersion(),
                                                      shared_->dirPath + "/" + id.String(), std::move(*createdFor));
  shared_->tlfStorage->emplace(id, storage);
  return storage;
}

// The flag in the result is true when this call created the ID. The write lock is held from the
// lookup to the put, so two tasks asking for the same new handle can't each create an ID.
base::Result<std::pair<tlf::ID, bool>> MDServerDisk::getHandleID(const base::Context& ctx,
                                                                 const tlf::Handle& handle) {
  base::Result<base::Bytes> encoded = codec_->Encode(handle);
  if (!encoded.ok()) return ServerError(encoded.error());
  const std::string key(encoded->begin(), encoded->end());
  base::WriteGuard guard(shared_->lock);
  TARN_RETURN_IF_ERROR(checkShutdownLocked());
  base::Result<std::optional<base::Bytes>> stored = shared_->handleDb->Get(key);
  if (!stored.ok()) return ServerError(stored.error());
  if (stored->has_value()) {
    base::Result<tlf::ID> id = parseID(**stored);
    if (!id.ok()) return ServerError(id.error());
    return std::pair{*id, false};
  }

  // From here on the handle is new. The lock is still held, so neither the session getter nor the
  // membership checker may call back into a method here that takes it.
  base::Result<SessionInfo> session = config_->currentSessionGetter()->GetCurrentSession(ctx);
  if (!session.ok()) return ServerError(session.error());
  TARN_ASSIGN_OR_RETURN(bool reader, isReaderOfHandle(ctx, *config_->teamMembershipChecker(), session->UID, handle));
  // Checked before an ID is made, so a refused caller leaves no record behind.
  if (!reader) return ServerErrorUnauthorized();
  base::Result<tlf::ID> id = config_->cryptoPure()->MakeRandomTlfID(handle.Type());
  if (!id.ok()) return ServerError(id.error());
  // The ID is handed out only once its record is written; a failed put returns the error instead.
  if (base::Error err = shared_->handleDb->Put(key, id->Bytes())) return ServerError(err);
  return std::pair{*id, true};
}

base::Result<MDServerHead> MDServerDisk::GetForHandle(const base::Context& ctx, const tlf::Handle& handle,
                                                      MergeStatus mStatus) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  TARN_ASSIGN_OR_RETURN(auto idCreated, getHandleID(ctx, handle));
  // A folder created just now has no revision to read. For a known one, getHandleID has released
  // the lock by now, which GetForTLF needs as it takes the lock again.
  if (idCreated.second) return MDServerHead{idCreated.first, nullptr};
  TARN_ASSIGN_OR_RETURN(RootMetadataSignedPtr md, GetForTLF(ctx, idCreated.first, NullBranchID, mStatus));
  return MDServerHead{idCreated.first, std::move(md)};
}

// Branches.

base::Result<std::string> MDServerDisk::getBranchKey(const base::Context& ctx, const tlf::ID& id) const {
  // Joins the folder ID and the session's device key, so two devices of one user each have their
  // own branch record. Touches no shared state, and so may be called with or without the lock.
  TARN_ASSIGN_OR_RETURN(SessionInfo session, config_->currentSessionGetter()->GetCurrentSession(ctx));
  const base::Bytes device = session.CryptPublicKey.KID().ToBytes();
  std::string key(id.bytes().begin(), id.bytes().end());
  key.append(device.begin(), device.end());
  return key;
}

// NullBranchID is the normal answer for a device with no record, not an error.
base::Result<BranchID> MDServerDisk::getBranchID(const base::Context& ctx, const tlf::ID& id) {
  base::Result<std::string> key = getBranchKey(ctx, id);
  if (!key.ok()) return ServerError(key.error());
  base::ReadGuard guard(shared_->lock);
  TARN_RETURN_IF_ERROR(checkShutdownLocked());
  base::Result<std::optional<base::Bytes>> stored = shared_->branchDb->Get(*key);
  if (!stored.ok()) return ServerErrorBadRequest("Invalid branch ID");
  if (!stored->has_value()) return NullBranchID;
  BranchID bid;
  if (codec_->Decode(**stored, &bid)) return ServerErrorBadRequest("Invalid branch ID");
  return bid;
}

base::Error MDServerDisk::putBranchID(const base::Context& ctx, const tlf::ID& id, const BranchID& bid) {
  base::WriteGuard guard(shared_->lock);
  TARN_RETURN_IF_ERROR(checkShutdownLocked());
  base::Result<std::string> key = getBranchKey(ctx, id);
  if (!key.ok()) return ServerError(key.error());
  base::Result<base::Bytes> encoded = codec_->Encode(bid);
  if (!encoded.ok()) return ServerError(encoded.error());
  if (base::Error err = shared_->branchDb->Put(*key, *encoded)) return ServerError(err);
  return {};
}

// Removes only the device's record; the branch's revisions in the folder's storage are not touched
// here. Afterwards getBranchID gives NullBranchID for this device.
base::Error MDServerDisk::deleteBranchID(const base::Context& ctx, const tlf::ID& id) {
  base::WriteGuard guard(shared_->lock);
  TARN_RETURN_IF_ERROR(checkShutdownLocked());
  base::Result<std::string> key = getBranchKey(ctx, id);
  if (!key.ok()) return ServerError(key.error());
  if (base::Error err = shared_->branchDb->Delete(*key)) return ServerError(err);
  return {};
}

// Reads.

base::Result<MDServerDisk::readTarget> MDServerDisk::getReadTarget(const base::Context& ctx, const tlf::ID& id,
                                                                   const BranchID& bid, MergeStatus mStatus) {
  // Settles which chain to read. Merged with NullBranchID reads the merged chain; Unmerged with
  // NullBranchID reads the branch recorded for this device; any other `bid` is used as given,
  // whatever the status. A null storage in the result tells the caller that there is nothing to
  // read.
  readTarget target{nullptr, {}, bid};
  if (mStatus == MergeStatus::Unmerged && bid == NullBranchID) {
    TARN_ASSIGN_OR_RETURN(target.bid, getBranchID(ctx, id));
    // Has to stop here: going on with NullBranchID would answer an unmerged read from the merged
    // chain.
    if (target.bid == NullBranchID) return target;
  }
  base::Result<SessionInfo> session = config_->currentSessionGetter()->GetCurrentSession(ctx);
  if (!session.ok()) return ServerError(session.error());
  target.uid = session->UID;
  TARN_ASSIGN_OR_RETURN(target.storage, getStorage(id));
  return target;
}

base::Result<RootMetadataSignedPtr> MDServerDisk::GetForTLF(const base::Context& ctx, const tlf::ID& id,
                                                            const BranchID& bid, MergeStatus mStatus) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  TARN_ASSIGN_OR_RETURN(readTarget target, getReadTarget(ctx, id, bid, mStatus));
  // A device without a branch gets a null revision and no error.
  if (target.storage == nullptr) return RootMetadataSignedPtr();
  return target.storage->getForTLF(ctx, target.uid, target.bid);
}

base::Result<std::vector<RootMetadataSignedPtr>> MDServerDisk::GetRange(const base::Context& ctx, const tlf::ID& id,
                                                                        const BranchID& bid, MergeStatus mStatus,
                                                                        tarnmd::Revision start,
                                                                        tarnmd::Revision stop) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  log_->CDebugf(ctx, "GetRange %d %d (%s)", tarnmd::Number(start), tarnmd::Number(stop), String(mStatus));
  TARN_ASSIGN_OR_RETURN(readTarget target, getReadTarget(ctx, id, bid, mStatus));
  if (target.storage == nullptr) return std::vector<RootMetadataSignedPtr>();
  return target.storage->getRange(ctx, target.uid, target.bid, start, stop);
}

base::Result<KeyBundles> MDServerDisk::GetKeyBundles(const base::Context& ctx, const tlf::ID& id,
                                                     const TLFWriterKeyBundleID& wkbID,
                                                     const TLFReaderKeyBundleID& rkbID) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<mdServerTlfStorage> storage, getStorage(id));
  return storage->getKeyBundles(id, wkbID, rkbID);
}

base::Result<tlf::Handle> MDServerDisk::GetLatestHandleForTLF(const base::Context& ctx, const tlf::ID& id) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  base::ReadGuard guard(shared_->lock);
  TARN_RETURN_IF_ERROR(checkShutdownLocked());
  TARN_ASSIGN_OR_RETURN(std::optional<tlf::Handle> latest, latestHandleLocked(id));
  // An ID that no handle leads to gives an empty handle, not an error.
  return latest.value_or(tlf::Handle());
}

// Puts.

base::Error MDServerDisk::Put(const base::Context& ctx, const RootMetadataSigned& rmds,
                              std::shared_ptr<const ExtraMetadata> extra) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  base::Result<SessionInfo> session = config_->currentSessionGetter()->GetCurrentSession(ctx);
  if (!session.ok()) return ServerError(session.error());
  const BareRootMetadata& md = rmds.bare();
  const tlf::ID id = md.TlfID();
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<mdServerTlfStorage> storage, getStorage(id));
  // Registrations hear of merged revisions, except those with both the rekey and the
  // writer-metadata-copied flags set. Merged with only the rekey flag notifies; merged with both
  // does not; unmerged never does.
  const bool notifies = md.MergedStatus() == MergeStatus::Merged && !(md.IsRekeySet() && md.IsWriterMetadataCopiedSet());
  // Told while the folder is still locked, so that no registration reads
  // this head and then misses its notice.
  TARN_ASSIGN_OR_RETURN(bool recordBranch,
                        storage->put(ctx, session->UID, session->VerifyingKey, rmds, extra.get(),
                                     [&](const RootMetadataSignedPtr&) {
                                       if (notifies) shared_->updateManager.setHead(id, this);
                                     }));
  // The folder's storage decides whether the device's branch needs recording. Until the record is
  // written, an unmerged read with NullBranchID from this device still goes by the earlier record,
  // or finds none.
  if (recordBranch) {
    if (base::Error err = putBranchID(ctx, id, md.BID())) return ServerError(err);
  }
  return {};
}

base::Error MDServerDisk::PruneBranch(const base::Context& ctx, const tlf::ID& id, const BranchID& bid) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  if (bid == NullBranchID) return ServerErrorBadRequest("Invalid branch ID");
  TARN_ASSIGN_OR_RETURN(BranchID current, getBranchID(ctx, id));
  // A device can prune only the branch recorded for itself. If its record says A, a request for B
  // is refused, as is any request when it has no record.
  if (current == NullBranchID || current != bid) return ServerErrorBadRequest("Invalid branch ID");
  return deleteBranchID(ctx, id);
}

// Registrations.

base::Result<tarnmd::Revision> MDServerDisk::getCurrentMergedHeadRevision(const base::Context& ctx,
                                                                          const tlf::ID& id) {
  TARN_ASSIGN_OR_RETURN(RootMetadataSignedPtr head, GetForTLF(ctx, id, NullBranchID, MergeStatus::Merged));
  return head == nullptr ? tarnmd::Revision{0} : head->bare().RevisionNumber();
}

base::Result<base::ErrorHandOff> MDServerDisk::RegisterForUpdate(const base::Context& ctx, const tlf::ID& id,
                                                                 tarnmd::Revision currHead) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  // Asking for Merged means that getReadTarget can't return a null storage, so the target is used
  // below without a check.
  TARN_ASSIGN_OR_RETURN(readTarget target, getReadTarget(ctx, id, NullBranchID, MergeStatus::Merged));
  std::optional<base::ErrorHandOff> registered;
  // Registered under the folder's lock, so that no merged put falls between
  // the read of the head and the registration.
  TARN_RETURN_IF_ERROR(
      target.storage->getForTLF(ctx, target.uid, NullBranchID, [&](const RootMetadataSignedPtr& head) {
        // A folder with no merged revision counts as being at 0. With a head at 7 and `currHead`
        // 5, the manager is given both numbers and can tell that a newer revision already exists.
        const tarnmd::Revision merged = head == nullptr ? tarnmd::Revision{0} : head->bare().RevisionNumber();
        registered = shared_->updateManager.registerForUpdate(id, currHead, merged, this);
      }).error());
  // Relies on getForTLF having run the callback whenever it succeeds, with a null head for an
  // empty folder too; otherwise the optional would be empty here.
  return std::move(*registered);
}

void MDServerDisk::CancelRegistration(const base::Context&, const tlf::ID& id) {
  shared_->updateManager.cancel(id, this);
}

base::ErrorHandOff MDServerDisk::CheckForRekeys(const base::Context&) { return answeredRekeyCheck(); }

// Truncate locks.

base::Result<bool> MDServerDisk::truncateLockStep(const base::Context& ctx, const tlf::ID& id, bool take) {
  // Shared by TruncateLock and TruncateUnlock. The holder is the device's key, not the user, and
  // the locks are common to all views of the store. The session is fetched before the lock is
  // taken, so waiting for it holds up no other task.
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  base::Result<SessionInfo> session = config_->currentSessionGetter()->GetCurrentSession(ctx);
  if (!session.ok()) return ServerError(session.error());
  base::WriteGuard guard(shared_->lock);
  TARN_RETURN_IF_ERROR(checkShutdownLocked());
  mdServerLocalTruncateLockManager& locks = shared_->truncateLockManager;
  return take ? locks.truncateLock(session->CryptPublicKey, id) : locks.truncateUnlock(session->CryptPublicKey, id);
}

base::Result<bool> MDServerDisk::TruncateLock(const base::Context& ctx, const tlf::ID& id) {
  return truncateLockStep(ctx, id, true);
}

base::Result<bool> MDServerDisk::TruncateUnlock(const base::Context& ctx, const tlf::ID& id) {
  return truncateLockStep(ctx, id, false);
}

// Life cycle and test hooks.

void MDServerDisk::Shutdown() {
  // Shuts down every view of the store, since they share this state. A second call finds no handle
  // store and does nothing.
  base::WriteGuard guard(shared_->lock);
  if (shared_->handleDb == nullptr) return;
  shared_->handleDb->Close();
  shared_->branchDb->Close();
  shared_->handleDb.reset();
  shared_->branchDb.reset();
  std::optional<std::map<tlf::ID, std::shared_ptr<mdServerTlfStorage>>> taken;
  // The swap leaves the shared optional empty, which is what checkShutdownLocked looks for. Moving
  // from it would leave it holding a map, and the server would still pass as running.
  taken.swap(shared_->tlfStorage);
  // A call in progress may hold its own pointer to a storage, so dropping the map alone would not
  // end its use; each storage is told to shut down.
  for (auto& [id, storage] : *taken) storage->shutdown();
}

bool MDServerDisk::isShutdown() {
  base::ReadGuard guard(shared_->lock);
  return static_cast<bool>(checkShutdownLocked());
}

// The new view shares the stores, folders and locks but takes its session from its own
// configuration, so its branch records and truncate locks follow that session's device. Shutting
// down either view shuts down both.
std::shared_ptr<mdServerLocal> MDServerDisk::copy(std::shared_ptr<const mdServerLocalConfig> config) {
  std::shared_ptr<logger::Logger> log = config->MakeLogger("");
  return std::make_shared<MDServerDisk>(std::move(config), std::move(log), shared_);
}

base::Error MDServerDisk::addNewAssertionForTest(const oxbeam1::UID& uid, const oxbeam1::SocialAssertion& assertion) {
  base::WriteGuard guard(shared_->lock);
  TARN_RETURN_IF_ERROR(checkShutdownLocked());
  const tarncodec::Codec& codec = *codec_;
  // The records as they were before this call adds any.
  std::vector<std::pair<std::string, base::Bytes>> known;
  // Gathered first and written afterwards, so that the walk never meets records added by this
  // call.
  base::Error walked = shared_->handleDb->ForEachWithPrefix("", [&](std::string_view key, std::span<const uint8_t> value) {
    known.emplace_back(std::string(key), base::Bytes(value.begin(), value.end()));
    return base::Error();
  });
  for (const auto& [encoded, id] : known) {
    tlf::Handle h;
    TARN_RETURN_IF_ERROR(codec.Decode(bytesOf(encoded), &h));
    tlf::Handle resolved = h.ResolveAssertions({{assertion, uid.AsUserOrTeam()}});
    // The assertion doesn't occur in this handle. Otherwise the resolved handle is added beside
    // the old one with the same ID, and both lead to the same folder: of two records with one
    // affected, the store ends up with three if the resolved handle is new to it.
    if (resolved == h) continue;
    TARN_ASSIGN_OR_RETURN(base::Bytes newEncoded, codec.Encode(resolved));
    TARN_RETURN_IF_ERROR(shared_->handleDb->Put(std::string(newEncoded.begin(), newEncoded.end()), id));
  }
  // If the walk failed part way, the records it did gather have been handled by now, and its error
  // is still reported.
  return walked;
}

}  // namespace libtarn
