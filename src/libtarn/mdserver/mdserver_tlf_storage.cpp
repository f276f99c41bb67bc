/*
 * Stores one folder's metadata in a directory: signed revisions and key bundles in files named by
 * ID, and one journal per branch that maps revision numbers to those IDs. Public calls take lock_,
 * shared for reads and exclusive for puts and shutdown, and then run the steps whose names end in
 * Locked. Reads and puts of revisions are first judged against the merged head, whichever branch
 * they concern. A put writes its files before the journal entry, and only that entry makes the
 * revision the branch's head. Readers may also open journals, so journalsLock_, taken after lock_,
 * guards the journal map.
 */
#include "libtarn/mdserver/mdserver_tlf_storage.h"

#include "base/format.h"
#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "libtarn/md/bare_root_metadata.h"
#include "libtarn/md/root_metadata_signed.h"
#include "tarncodec/helpers.h"
#include "tarnmd/server_errors.h"

namespace libtarn {

namespace {

using tarnmd::ServerError;
using tarnmd::ServerErrorBadRequest;

// Number of leading ID characters that name a record's subdirectory, which spreads the records
// over many directories.
constexpr size_t kMdDirChars = 4;

base::Error errMDServerTlfStorageShutdown() {
  static const base::Error err = base::NewError("mdServerTlfStorage is shutdown");
  return base::Wrap(err);
}

}  // namespace

// Unpacks the outer record first, because the version stored there is needed to decode the signed
// metadata inside it. The ID is then recomputed from the bare metadata, so a file that is damaged
// or stored under the wrong name gives an error rather than a wrong revision.
base::Result<RootMetadataSignedPtr> decodeStoredMD(const tarncodec::Codec& codec, const tlf::ID& tlfID,
                                                   MetadataVer maxVer, const tarnmd::ID& want,
                                                   std::span<const uint8_t> file) {
  serializedRMDS stored;
  TARN_RETURN_IF_ERROR(codec.Decode(file, &stored));
  TARN_ASSIGN_OR_RETURN(RootMetadataSigned rmds, DecodeRootMetadataSigned(codec, tlfID, stored.Version, maxVer,
                                                                          stored.EncodedRMDS, stored.Timestamp));
  TARN_ASSIGN_OR_RETURN(tarnmd::ID got, MakeMdID(codec, rmds.bare()));
  if (got != want) return base::Errorf("Metadata ID mismatch: expected %s, got %s", want.String(), got.String());
  return RootMetadataSignedPtr(std::make_shared<const RootMetadataSigned>(std::move(rmds)));
}

// Touches no files; journals are opened on first use. The journal map must start as present but
// empty, since an absent map is the mark of a store that has been shut down.
mdServerTlfStorage::mdServerTlfStorage(tlf::ID tlfID, std::shared_ptr<const tarncodec::Codec> codec,
                                       std::shared_ptr<const CryptoCommon> crypto,
                                       std::shared_ptr<base::Clock> clock,
                                       std::shared_ptr<TeamMembershipChecker> teamMemChecker, MetadataVer mdVer,
                                       std::string dir, std::optional<tlf::Handle> createdFor)
    : tlfID_(tlfID),
      codec_(std::move(codec)),
      crypto_(std::move(crypto)),
      clock_(std::move(clock)),
      teamMemChecker_(std::move(teamMemChecker)),
      mdVer_(mdVer),
      dir_(std::move(dir)),
      createdFor_(std::move(createdFor)),
      branchJournals_(std::in_place) {}

// Paths.

std::string mdServerTlfStorage::mdPath(const tarnmd::ID& id) const {
  const std::string text = id.String();
  // An ID with the text abcdef12 is stored as mds/abcd/ef12. The minimum keeps the second substr
  // from throwing if the text is shorter than four characters.
  const size_t split = std::min(kMdDirChars, text.size());
  return dir_ + "/mds/" + text.substr(0, split) + "/" + text.substr(split);
}

std::string mdServerTlfStorage::branchJournalPath(const BranchID& bid) const {
  return dir_ + "/md_branch_journals/" + bid.String();
}

std::string mdServerTlfStorage::writerKeyBundleV3Path(const TLFWriterKeyBundleID& id) const {
  return dir_ + "/wkbv3/" + id.String();
}

std::string mdServerTlfStorage::readerKeyBundleV3Path(const TLFReaderKeyBundleID& id) const {
  return dir_ + "/rkbv3/" + id.String();
}

// Locked steps.

base::Error mdServerTlfStorage::checkShutdownReadLocked() const {
  return branchJournals_ ? base::Error() : errMDServerTlfStorageShutdown();
}

// A missing file's error is passed on unchanged, because putMDLocked tells a new record from a
// failed read by it.
base::Result<RootMetadataSignedPtr> mdServerTlfStorage::getMDReadLocked(const tarnmd::ID& id) const {
  TARN_ASSIGN_OR_RETURN(base::Bytes file, ioutil::ReadFile(mdPath(id)));
  return decodeStoredMD(*codec_, tlfID_, mdVer_, id, file);
}

base::Result<tarnmd::ID> mdServerTlfStorage::putMDLocked(const RootMetadataSigned& rmds) {
  TARN_ASSIGN_OR_RETURN(tarnmd::ID id, MakeMdID(*codec_, rmds.bare()));
  // Reading the record back also verifies it. A good copy makes the put a repeat that keeps the
  // first file and its timestamp, a missing one is written below, and any other error stops the
  // put instead of hiding a damaged file.
  base::Result<RootMetadataSignedPtr> stored = getMDReadLocked(id);
  if (stored.ok()) return id;
  if (!ioutil::IsNotExist(stored.error())) return stored.error();
  TARN_ASSIGN_OR_RETURN(base::Bytes encoded, EncodeRootMetadataSigned(*codec_, rmds));
  const serializedRMDS record{std::move(encoded), clock_->Now(), rmds.bare().Version()};
  TARN_RETURN_IF_ERROR(tarncodec::SerializeToFileIfNotExist(*codec_, record, mdPath(id)));
  return id;
}

// Also runs under the shared lock, where two readers may ask for the same branch at once, so
// lookup and insertion happen under one hold of journalsLock_. Even a read of an unknown branch
// therefore creates its directory. The returned pointer is used after the guard is gone: it relies
// on the map not moving its elements on insertion, and it lasts until shutdown, which needs the
// exclusive lock.
base::Result<mdIDJournal*> mdServerTlfStorage::getOrCreateBranchJournalLocked(const BranchID& bid) {
  std::lock_guard guard(journalsLock_);
  auto it = branchJournals_->find(bid);
  if (it != branchJournals_->end()) return &it->second;
  const std::string dir = branchJournalPath(bid);
  TARN_RETURN_IF_ERROR(ioutil::MkdirAll(dir, 0700));
  TARN_ASSIGN_OR_RETURN(mdIDJournal journal, makeMdIDJournal(codec_, dir));
  return &branchJournals_->emplace(bid, std::move(journal)).first->second;
}

base::Result<RootMetadataSignedPtr> mdServerTlfStorage::getHeadForTLFReadLocked(const BranchID& bid) {
  TARN_ASSIGN_OR_RETURN(mdIDJournal * journal, getOrCreateBranchJournalLocked(bid));
  TARN_ASSIGN_OR_RETURN(mdIDJournalEntryLookup latest, journal->getLatestEntry());
  // An empty branch is not an error: callers get a null pointer in a successful result.
  if (!latest.exists) return RootMetadataSignedPtr();
  return getMDReadLocked(latest.entry.ID);
}

// Couples the merged head with its extra metadata, which the access checks need. A folder with no
// merged revision yet gives null for both.
base::Result<mdServerTlfStorage::mergedHead> mdServerTlfStorage::getMergedHeadReadLocked() {
  base::Result<RootMetadataSignedPtr> head = getHeadForTLFReadLocked(NullBranchID);
  if (!head.ok()) return ServerError(head.error());
  mergedHead out{*head, nullptr};
  if (out.md == nullptr) return out;
  base::Result<std::shared_ptr<ExtraMetadata>> extra = getExtraMetadata(
      [this](const tlf::ID&, const TLFWriterKeyBundleID& wkbID, const TLFReaderKeyBundleID& rkbID) {
        return getKeyBundlesReadLocked(wkbID, rkbID);
      },
      out.md->bare());
  if (!extra.ok()) return ServerError(extra.error());
  out.extra = std::move(*extra);
  return out;
}

// The gate only points into head and createdFor_, so head must outlive it. A null metadata pointer
// means there is no merged revision yet.
folderGate mdServerTlfStorage::gateOf(const mergedHead& head) const {
  return folderGate{head.md == nullptr ? nullptr : &head.md->bare(), head.extra.get(),
                    createdFor_ ? &*createdFor_ : nullptr};
}

// Takes no branch, because the merged head decides who may read, even for a request about another
// branch.
base::Error mdServerTlfStorage::checkGetParamsReadLocked(const base::Context& ctx, const oxbeam1::UID& currentUID) {
  TARN_ASSIGN_OR_RETURN(mergedHead head, getMergedHeadReadLocked());
  return checkLocalReader(ctx, *teamMemChecker_, currentUID, gateOf(head));
}

// Reads.

base::Result<RootMetadataSignedPtr> mdServerTlfStorage::getForTLF(const base::Context& ctx,
                                                                  const oxbeam1::UID& currentUID,
                                                                  const BranchID& bid, const whileLocked& then) {
  base::ReadGuard guard(lock_);
  TARN_RETURN_IF_ERROR(checkShutdownReadLocked());
  TARN_RETURN_IF_ERROR(checkGetParamsReadLocked(ctx, currentUID));
  base::Result<RootMetadataSignedPtr> head = getHeadForTLFReadLocked(bid);
  if (!head.ok()) return ServerError(head.error());
  // Runs before lock_ is released, so no put can slip in between reading the head and acting on
  // it. The head may be null here.
  if (then) then(*head);
  return head;
}

// Expects lock_ to be held already: put calls it under the exclusive lock, where taking lock_
// again would block on itself.
base::Result<std::vector<RootMetadataSignedPtr>> mdServerTlfStorage::getRangeReadLocked(
    const base::Context& ctx, const oxbeam1::UID& currentUID, const BranchID& bid, tarnmd::Revision start,
    tarnmd::Revision stop) {
  TARN_RETURN_IF_ERROR(checkGetParamsReadLocked(ctx, currentUID));
  std::vector<RootMetadataSignedPtr> mds;
  const mdIDJournal* journal = nullptr;
  {
    // Covers only the map lookup. Journals are appended to only in put, under the exclusive lock,
    // so the entries cannot change while the range is read. A branch not in the map gives an empty
    // list, not an error.
    std::lock_guard guard(journalsLock_);
    auto it = branchJournals_->find(bid);
    if (it == branchJournals_->end()) return mds;
    journal = &it->second;
  }
  TARN_ASSIGN_OR_RETURN(mdIDJournalRange range, journal->getEntryRange(start, stop));
  for (size_t i = 0; i < range.entries.size(); ++i) {
    base::Result<RootMetadataSignedPtr> md = getMDReadLocked(range.entries[i].ID);
    if (!md.ok()) return ServerError(md.error());
    // The position in the journal fixes the expected number: with range.first at 5, the entry at
    // index 2 must hold revision 7. A record that disagrees fails the whole call.
    const tarnmd::Revision want{tarnmd::Number(range.first) + static_cast<int64_t>(i)};
    if ((*md)->bare().RevisionNumber() != want) {
      return base::Errorf("expected revision %v, got %v", want, (*md)->bare().RevisionNumber());
    }
    mds.push_back(std::move(*md));
  }
  return mds;
}

base::Result<std::vector<RootMetadataSignedPtr>> mdServerTlfStorage::getRange(const base::Context& ctx,
                                                                              const oxbeam1::UID& currentUID,
                                                                              const BranchID& bid,
                                                                              tarnmd::Revision start,
                                                                              tarnmd::Revision stop) {
  base::ReadGuard guard(lock_);
  TARN_RETURN_IF_ERROR(checkShutdownReadLocked());
  return getRangeReadLocked(ctx, currentUID, bid, start, stop);
}

// Key bundles.

base::Result<KeyBundles> mdServerTlfStorage::getKeyBundlesReadLocked(const TLFWriterKeyBundleID& wkbID,
                                                                     const TLFReaderKeyBundleID& rkbID) const {
  // Checked here because getKeyBundles goes straight to this step; on the way through put or a
  // read the check merely repeats.
  TARN_RETURN_IF_ERROR(checkShutdownReadLocked());
  KeyBundles bundles;
  // A nil ID leaves its bundle null, so two nil IDs give an empty result without reading a file.
  if (!wkbID.IsNil()) {
    TARN_ASSIGN_OR_RETURN(TLFWriterKeyBundleV3 wkb,
                          DeserializeTLFWriterKeyBundleV3(*codec_, writerKeyBundleV3Path(wkbID)));
    // Ties the file's content to the requested ID, as decodeStoredMD does for revisions.
    TARN_RETURN_IF_ERROR(checkWKBID(*crypto_, wkbID, wkb));
    bundles.wkb = std::make_shared<const TLFWriterKeyBundleV3>(std::move(wkb));
  }
  if (rkbID.IsNil()) return bundles;
  TARN_ASSIGN_OR_RETURN(TLFReaderKeyBundleV3 rkb, DeserializeTLFReaderKeyBundleV3(*codec_, readerKeyBundleV3Path(rkbID)));
  TARN_RETURN_IF_ERROR(checkRKBID(*crypto_, rkbID, rkb));
  bundles.rkb = std::make_shared<const TLFReaderKeyBundleV3>(std::move(rkb));
  return bundles;
}

base::Result<KeyBundles> mdServerTlfStorage::getKeyBundles(const tlf::ID&, const TLFWriterKeyBundleID& wkbID,
                                                           const TLFReaderKeyBundleID& rkbID) {
  base::ReadGuard guard(lock_);
  return getKeyBundlesReadLocked(wkbID, rkbID);
}

// A null bundle means there is nothing to store for that half. Files are named by the IDs in md,
// and one that already exists is kept.
base::Error mdServerTlfStorage::putExtraMetadataLocked(const BareRootMetadata& md, const newKeyBundles& bundles) {
  if (bundles.wkb != nullptr) {
    TARN_RETURN_IF_ERROR(tarncodec::SerializeToFileIfNotExist(*codec_, *bundles.wkb,
                                                               writerKeyBundleV3Path(md.GetTLFWriterKeyBundleID())));
  }
  if (bundles.rkb != nullptr) {
    TARN_RETURN_IF_ERROR(tarncodec::SerializeToFileIfNotExist(*codec_, *bundles.rkb,
                                                               readerKeyBundleV3Path(md.GetTLFReaderKeyBundleID())));
  }
  return {};
}

// Puts.

base::Result<bool> mdServerTlfStorage::put(const base::Context& ctx, const oxbeam1::UID& currentUID,
                                           const tarncrypto::VerifyingKey& currentVerifyingKey,
                                           const RootMetadataSigned& rmds, const ExtraMetadata* extra,
                                           const whileLocked& then) {
  // Held exclusively to the end, so the head checked below is still the head when the journal
  // grows. Of two racing puts of the same revision, the second is checked against the first one's
  // result.
  base::WriteGuard guard(lock_);
  TARN_RETURN_IF_ERROR(checkShutdownReadLocked());
  if (base::Error err = rmds.IsValidAndSigned(ctx, *codec_, *crypto_, *teamMemChecker_, extra)) {
    return ServerErrorBadRequest(err.Message());
  }
  if (base::Error err = rmds.IsLastModifiedBy(currentUID, currentVerifyingKey)) {
    return ServerErrorBadRequest(err.Message());
  }
  const BareRootMetadata& md = rmds.bare();
  // Write access is judged by the merged head, while the successor check below uses the head of
  // the record's own branch.
  TARN_ASSIGN_OR_RETURN(mergedHead master, getMergedHeadReadLocked());
  TARN_RETURN_IF_ERROR(
      checkLocalWriter(ctx, *teamMemChecker_, *codec_, currentUID, currentVerifyingKey, gateOf(master), md, extra));

  const BranchID bid = md.BID();
  base::Result<RootMetadataSignedPtr> head = getHeadForTLFReadLocked(bid);
  if (!head.ok()) return ServerError(head.error());
  // The callback lets the check fetch a single merged revision by asking for the range from rev to
  // rev. The resulting flag is not acted on here but returned to the caller.
  TARN_ASSIGN_OR_RETURN(bool recordBranch, checkLocalSuccessor(*codec_, md, *head, [&](tarnmd::Revision rev) {
                          return getRangeReadLocked(ctx, currentUID, NullBranchID, rev, rev);
                        }));
  // Checked before anything is written, so a refused put writes nothing.
  base::Result<newKeyBundles> bundles = keyBundlesToStore(md, extra);
  if (!bundles.ok()) return ServerError(bundles.error());

  // The record and bundles go first and the journal entry last. If a step fails before the append,
  // the head is unchanged and the files already written are reused by a retry, since both writes
  // accept existing ones.
  base::Result<tarnmd::ID> id = putMDLocked(rmds);
  if (!id.ok()) return ServerError(id.error());
  if (base::Error err = putExtraMetadataLocked(md, *bundles)) return ServerError(err);
  TARN_ASSIGN_OR_RETURN(mdIDJournal * journal, getOrCreateBranchJournalLocked(bid));
  mdIDJournalEntry entry;
  entry.ID = *id;
  if (base::Error err = journal->append(md.RevisionNumber(), entry)) return ServerError(err);
  // Receives the head from before this put, null for a branch's first revision, while the
  // exclusive lock is still held.
  if (then) then(*head);
  return recordBranch;
}

// Waits for running calls to release lock_, then drops the map, after which calls fail with the
// shutdown error. The files stay on disk, and a second shutdown changes nothing. The locks are
// taken in the same order as elsewhere, lock_ first.
void mdServerTlfStorage::shutdown() {
  base::WriteGuard guard(lock_);
  std::lock_guard journals(journalsLock_);
  branchJournals_.reset();
}

}  // namespace libtarn
