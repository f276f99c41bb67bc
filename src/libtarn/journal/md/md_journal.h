// mdJournal: the metadata half of one folder journal, the revisions this
// device wrote to the folder and the metadata server does not have yet.
//
// Two layers inside the folder journal's directory: the ordering layer
// ("md_journal"), an mdIDJournal whose ordinals are the revisions and whose
// entries name each revision's record by its ID; and the content layer,
// content-addressed files shared by every entry and every ordering layer that
// names them: "mds/<H[0:4]>/<H[4:34]>/" with "data" (the encoded record) and
// "info.json" (its local time and version), and one file per version-3 key
// bundle in "wkbv3" and "rkbv3". Every record that leaves the journal is
// read from its files again; one whose bytes are those it was written or
// last checked with (mdRecordCache) is not decoded and checked again. The
// head this journal put itself is the exception: it stays in memory
// (mdHeldHead), and the next put and, while it is the only revision, the
// flush take it from there; its files are written as before and read at
// the start and by the other reads.
//
// No lock of its own: the folder journal serialises the calls that change it
// and lets the reads run together.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "base/time.h"
#include "libtarn/data/branch_id.h"
#include "libtarn/data/data_types.h"
#include "libtarn/journal/md/md_record_cache.h"
#include "libtarn/md/bare_root_metadata.h"
#include "libtarn/md/key_bundle_v3.h"
#include "libtarn/md/root_metadata_signed.h"
#include "libtarn/storage/journal_layout.h"
#include "libtarn/storage/md_id_journal.h"
#include "libtarn/util/trace_logger.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarncodec/codec.h"
#include "tarncrypto/keys.h"
#include "tarnmd/id.h"
#include "tarnmd/revision.h"
#include "tlf/handle.h"
#include "tlf/id.h"

namespace base {
class Clock;
}
namespace logger {
class Logger;
}
namespace tarncrypto {
class Signer;
}

namespace libtarn {

class BlockSplitter;
class CryptoCommon;
class MDCache;
class MDServer;
class RootMetadata;
class TeamMembershipChecker;
class encryptionKeyGetter;

// The cleanup of a rewrite: the directory to delete and the records only it
// named, whichever layer that turns out to be.
struct rewriteCleanup {
  std::string dir;
  std::vector<tarnmd::ID> mdsToRemove;
};

// One journaled revision as the journal hands it out; empty stands for none.
struct ImmutableBareRootMetadata {
  std::shared_ptr<MutableBareRootMetadata> md;
  std::shared_ptr<ExtraMetadata> extra;
  tarnmd::ID mdID;
  // When this device first stored it.
  base::Time localTimestamp;

  bool empty() const { return md == nullptr; }
  base::Result<tlf::Handle> MakeBareTlfHandleWithExtra() const { return md->MakeBareTlfHandle(extra.get()); }
};

// A zero ID is a programming error.
ImmutableBareRootMetadata MakeImmutableBareRootMetadata(std::shared_ptr<MutableBareRootMetadata> md,
                                                        std::shared_ptr<ExtraMetadata> extra, tarnmd::ID mdID,
                                                        base::Time localTimestamp);

// The "info.json" of one stored record.
struct mdInfo {
  base::Time Timestamp;
  MetadataVer Version{};
};

// A stored record read back and checked.
struct mdAndExtra {
  std::shared_ptr<MutableBareRootMetadata> md;
  std::shared_ptr<ExtraMetadata> extra;
  base::Time timestamp;
};

// The earliest entry read back; all empty when the journal is.
struct mdEarliest {
  tarnmd::ID mdID;
  std::shared_ptr<MutableBareRootMetadata> md;
  std::shared_ptr<ExtraMetadata> extra;
  base::Time timestamp;
};

// The next revision to flush; all empty when there is none.
struct mdToFlush {
  tarnmd::ID mdID;
  std::shared_ptr<RootMetadataSigned> rmds;
  std::shared_ptr<ExtraMetadata> extra;
};

// The latest revision as this journal's own put wrote it, kept so that the
// next put and the head reads do not read it back: it names the ordering
// layer's latest revision only while that is still `rev`, and whatever else
// changes the latest entry forgets it.
struct mdHeldHead {
  tarnmd::Revision rev{};
  mdIDJournalEntry entry;
  std::shared_ptr<const MutableBareRootMetadata> md;
  // With the entry's new flags; none before version 3.
  std::shared_ptr<const ExtraMetadata> extra;
  base::Time timestamp;
};

// A journaled revision does not read whole (its entry, record or key
// bundles): the flush stops at it.
class mdJournalRecordDamagedError : public base::ErrorBase {
 public:
  mdJournalRecordDamagedError(tarnmd::Revision rev, base::Error cause) : revision(rev), cause(std::move(cause)) {}
  // "revision %d of the metadata journal does not read whole: %v".
  std::string Message() const override;
  const base::Error* Cause() const override { return &cause; }

  tarnmd::Revision revision;
  base::Error cause;
};

// What a restart finds in the metadata journal past the last barrier.
struct mdTailScan {
  journalLayout layout;
  // The first revision past the covered ones that does not read whole (or
  // the journal's end, when only leftovers lie past it).
  std::optional<tarnmd::Revision> tornAt;
  // The tail's revisions that read whole.
  std::map<tarnmd::Revision, mdIDJournalEntry> tail;
};

// One revision a repair cut, and its record when that still read.
struct mdCutRevision {
  tarnmd::Revision revision{};
  ImmutableBareRootMetadata md;
};

// What the journal needs besides its folder and directory; the caller keeps
// the crypto and the team checker alive as long as the journal.
struct mdJournalDeps {
  oxbeam1::UID uid;
  tarncrypto::VerifyingKey key;
  std::shared_ptr<const tarncodec::Codec> codec;
  const CryptoCommon* crypto = nullptr;
  std::shared_ptr<base::Clock> clock;
  TeamMembershipChecker* teamMemChecker = nullptr;
};

class mdJournal {
 public:
  mdJournal(const mdJournal&) = delete;
  mdJournal& operator=(const mdJournal&) = delete;

  // Storage.
  base::Result<mdInfo> getMDInfo(const tarnmd::ID& id) const;
  base::Error putMDInfo(const tarnmd::ID& id, base::Time timestamp, MetadataVer version);
  base::Result<std::shared_ptr<ExtraMetadata>> getExtraMetadata(const TLFWriterKeyBundleID& wkbID,
                                                                const TLFReaderKeyBundleID& rkbID, bool wkbNew,
                                                                bool rkbNew) const;
  // Stores the bundles of `extra`, which must hash to the IDs `md` names
  // (its validity check makes sure); the bundles' new flags.
  base::Result<std::pair<bool, bool>> putExtraMetadata(const BareRootMetadata& md, const ExtraMetadata* extra);
  base::Result<mdAndExtra> getMDAndExtra(const base::Context& ctx, const mdIDJournalEntry& entry,
                                         bool verifyBranchID) const;
  base::Result<tarnmd::ID> putMD(const BareRootMetadata& md);
  base::Error removeMD(const tarnmd::ID& id);
  base::Result<mdEarliest> getEarliestWithExtra(const base::Context& ctx, bool verifyBranchID) const;
  base::Result<ImmutableBareRootMetadata> getLatest(const base::Context& ctx, bool verifyBranchID) const;

  // Puts and reads. `blockMarker` is the ordinal the revision's marker gets
  // in the block journal (0 for none).
  base::Result<tarnmd::ID> put(const base::Context& ctx, tarncrypto::Signer& signer, encryptionKeyGetter& ekg,
                               BlockSplitter& bsplit, RootMetadata& rmd, bool isLocalSquash,
                               uint64_t blockMarker = 0);
  base::Result<ImmutableBareRootMetadata> getHead(const base::Context& ctx, const BranchID& bid) const;
  base::Result<std::vector<ImmutableBareRootMetadata>> getRange(const base::Context& ctx, const BranchID& bid,
                                                                tarnmd::Revision start,
                                                                tarnmd::Revision stop) const;
  base::Result<ImmutableBareRootMetadata> checkGetParams(const base::Context& ctx) const;
  base::Result<tarnmd::Revision> readEarliestRevision() const { return j_.readEarliestRevision(); }
  base::Result<tarnmd::Revision> readLatestRevision() const { return j_.readLatestRevision(); }
  base::Result<tarnmd::Revision> end() const { return j_.end(); }
  base::Result<bool> atLeastNNonLocalSquashes(uint64_t numNonLocalSquashes) const;

  // Flushing and clearing.
  base::Result<mdToFlush> getNextEntryToFlush(const base::Context& ctx, tarnmd::Revision end,
                                              tarncrypto::Signer& signer) const;
  // getNextEntryToFlush in its two steps, for a caller that signs without
  // the lock it reads under: the revision read (its md empty when there is
  // none), then signed. The read's md is its own copy.
  base::Result<mdEarliest> getNextEntryToSign(const base::Context& ctx, tarnmd::Revision end) const;
  base::Result<mdToFlush> signForFlush(const base::Context& ctx, mdEarliest next, tarncrypto::Signer& signer) const;
  // Whether the journal is empty afterwards. With `leftRecords`, the log's
  // record files go there for the caller to remove, as the disk journal's
  // removeThrough says.
  base::Result<bool> removeFlushedEntry(const base::Context& ctx, const tarnmd::ID& mdID,
                                        const RootMetadataSigned& rmds,
                                        std::vector<std::string>* leftRecords = nullptr);
  base::Error clear(const base::Context& ctx, const BranchID& bid);
  base::Error clearHelper(const base::Context& ctx, const BranchID& bid, tarnmd::Revision earliestToClear);
  base::Error markLatestAsLocalSquash(const base::Context& ctx);
  // The latest revision, when it is `rev`, names its block marker at
  // `blockMarker`.
  base::Error setBlockMarker(tarnmd::Revision rev, uint64_t blockMarker);

  // Checks the first and last records and takes the branch from them; a
  // journal opened for a repair is checked after it.
  base::Error init(const base::Context& ctx);
  // Repair after a power loss (on a journal opened `lenient`): scanTail
  // reads every revision past `covered` (the latest the last barrier
  // covered) and changes nothing; cutTail drops the revisions from
  // `cutFrom` on (none keeps them), the records and key bundle files that
  // nothing kept names or that do not read, and gives what it cut.
  // `tailStart` as for the block journal's; `unclean` removes the content
  // nothing names even with nothing to cut.
  base::Result<mdTailScan> scanTail(const base::Context& ctx, int64_t covered, uint64_t tailStart = 0) const;
  base::Result<std::vector<mdCutRevision>> cutTail(const base::Context& ctx, const mdTailScan& scan,
                                                   std::optional<tarnmd::Revision> cutFrom, bool unclean = false);

  // Branch conversion and resolution: both build a new ordering layer
  // beside the old one and swap the directories.
  base::Error convertToBranch(const base::Context& ctx, const BranchID& bid, tarncrypto::Signer& signer,
                              const tarncodec::Codec& codec, const tlf::ID& tlfID, MDCache& mdcache);
  base::Result<tarnmd::ID> resolveAndClear(const base::Context& ctx, tarncrypto::Signer& signer,
                                           encryptionKeyGetter& ekg, BlockSplitter& bsplit, MDCache& mdcache,
                                           const BranchID& bid, RootMetadata& rmd, uint64_t blockMarker = 0);

  // Paths.
  std::string mdsPath() const;
  std::string writerKeyBundlesV3Path() const;
  std::string readerKeyBundlesV3Path() const;
  // An ID read from disk may be too short to name a path: an error, not a
  // crash.
  base::Result<std::string> mdPath(const tarnmd::ID& id) const;
  base::Result<std::string> mdDataPath(const tarnmd::ID& id) const;
  base::Result<std::string> mdInfoPath(const tarnmd::ID& id) const;
  base::Result<std::string> writerKeyBundleV3Path(const TLFWriterKeyBundleID& id) const;
  base::Result<std::string> readerKeyBundleV3Path(const TLFReaderKeyBundleID& id) const;
  // "md_journal", "mds", "wkbv3", "rkbv3".
  std::vector<std::string> mdJournalDirs() const;

  // Reads (the head, ranges) see nothing from `rev` on: what follows damage
  // that a barrier covered waits unseen. The flush is bounded apart.
  void setReadLimit(tarnmd::Revision rev) { readLimit_ = rev; }
  // The branch of what a repair kept when the latest record does not read.
  void setBranchID(const BranchID& bid) { branchID_ = bid; }
  // The layers a rewrite cut short left beside the journal's own, and the
  // records only they named: removed as the journal opens.
  base::Error removeLeftoverLayers(const base::Context& ctx);

  const BranchID& branchID() const { return branchID_; }
  // For tests: the reads that decoded and checked a record.
  uint64_t checkedReadsForTest() const { return checkedReads_.load(); }
  // For tests: a copy of the head the next put checks against when it is
  // the held one; none when the put reads it back.
  base::Result<std::optional<ImmutableBareRootMetadata>> heldHeadForTest(const base::Context& ctx) const {
    return heldLatest(ctx, true, false);
  }
  const tarnmd::ID& lastMdID() const { return lastMdID_; }
  const tlf::ID& tlfID() const { return tlfID_; }
  const std::string& dir() const { return dir_; }
  // Whoever changes the ordering layer behind the journal's back takes the
  // held head with it.
  mdIDJournal& idJournal() {
    head_.reset();
    return j_;
  }

  friend base::Result<std::unique_ptr<mdJournal>> makeMDJournalWithIDJournal(
      const base::Context& ctx, mdJournalDeps deps, const tlf::ID& tlfID, MetadataVer mdVer, std::string dir,
      mdIDJournal idJournal, std::shared_ptr<logger::Logger> log);
  friend base::Result<std::unique_ptr<mdJournal>> makeMDJournal(const base::Context& ctx, mdJournalDeps deps,
                                                                const tlf::ID& tlfID, MetadataVer mdVer,
                                                                std::string dir, std::shared_ptr<logger::Logger> log,
                                                                bool lenient);

 private:
  mdJournal(mdJournalDeps deps, const tlf::ID& tlfID, MetadataVer mdVer, std::string dir, mdIDJournal j,
            std::shared_ptr<logger::Logger> log);

  base::Result<tarnmd::ID> putUnlogged(const base::Context& ctx, tarncrypto::Signer& signer,
                                       encryptionKeyGetter& ekg, BlockSplitter& bsplit, RootMetadata& rmd,
                                       bool isLocalSquash, uint64_t blockMarker);
  // The steps of a put. An unmerged revision takes the journal's branch, or
  // gives an empty journal its own (`adoptedBranch`).
  base::Error takeBranchOf(const base::Context& ctx, MutableBareRootMetadata& md,
                           const ImmutableBareRootMetadata& head, bool& adoptedBranch);
  // The revision's merge status and branch agree with the journal's.
  base::Error checkPutBranch(const BareRootMetadata& md, bool isLocalSquash) const;
  // The writer may follow the head, and a local squash only another.
  base::Error checkSuccessorOf(const base::Context& ctx, const ImmutableBareRootMetadata& head,
                               const BareRootMetadata& md, const RootMetadata& rmd, bool isLocalSquash) const;
  // Encrypts the private data and checks the signed revision.
  base::Error sealForPut(const base::Context& ctx, tarncrypto::Signer& signer, encryptionKeyGetter& ekg,
                         BlockSplitter& bsplit, MutableBareRootMetadata& md, RootMetadata& rmd);
  // Writes the record and its key bundles and puts it at the head.
  base::Result<tarnmd::ID> writeAndAppend(const base::Context& ctx, const ImmutableBareRootMetadata& head,
                                          const BareRootMetadata& md, const RootMetadata& rmd, bool isLocalSquash,
                                          uint64_t blockMarker);
  // The records and key bundle files a cut leaves that nothing names or
  // that do not read.
  base::Error removeUnnamedContent(const base::Context& ctx, const std::vector<tarnmd::ID>& kept);
  base::Result<tarnmd::ID> resolveAndClearUnlogged(const base::Context& ctx, tarncrypto::Signer& signer,
                                                   encryptionKeyGetter& ekg, BlockSplitter& bsplit,
                                                   MDCache& mdcache, const BranchID& bid, RootMetadata& rmd,
                                                   uint64_t blockMarker);
  base::Error rewriteToBranch(const base::Context& ctx, const BranchID& bid, tarncrypto::Signer& signer,
                              const tarncodec::Codec& codec, const tlf::ID& tlfID, MDCache& mdcache,
                              const mdIDJournalRange& range, const std::string& tempDir, rewriteCleanup& cleanup);
  base::Result<tarnmd::ID> resolveInto(const base::Context& ctx, tarncrypto::Signer& signer,
                                       encryptionKeyGetter& ekg, BlockSplitter& bsplit, MDCache& mdcache,
                                       const BranchID& bid, RootMetadata& rmd, uint64_t blockMarker,
                                       tarnmd::Revision earliest, tarnmd::Revision latest,
                                       const std::string& tempDir, std::string& cleanupDir);
  // Swaps the ordering layers: the current one goes to `oldDir`, `next`
  // takes its place.
  base::Error swapIDJournals(const base::Context& ctx, mdIDJournal& current, mdIDJournal& next,
                             const std::string& oldDir);
  base::Error clearUnlogged(const base::Context& ctx, const BranchID& bid, tarnmd::Revision earliestToClear);
  // getMDAndExtra's read of a record whose files hold the bytes the cache
  // has for it; none when they do not.
  base::Result<std::optional<mdAndExtra>> readCached(const base::Context& ctx, const mdIDJournalEntry& entry,
                                                     const base::Bytes& info, const base::Bytes& data) const;
  // getMDAndExtra's read of the files' bytes, every check made; kept in the
  // cache.
  base::Result<mdAndExtra> readAndCheck(const base::Context& ctx, const mdIDJournalEntry& entry,
                                        const std::string& infoPath, const base::Bytes& info,
                                        const base::Bytes& data) const;
  // putMD, and what it wrote: the bytes of the record's files, or none for
  // a record already stored.
  struct mdWritten {
    tarnmd::ID id;
    std::optional<mdStoredRecord> record;
  };
  base::Result<mdWritten> writeMD(const BareRootMetadata& md);
  // getExtraMetadata, giving the bytes of the bundles' files too.
  base::Result<std::shared_ptr<ExtraMetadata>> readExtraMetadata(const TLFWriterKeyBundleID& wkbID,
                                                                 const TLFReaderKeyBundleID& rkbID, bool wkbNew,
                                                                 bool rkbNew, base::Bytes* wkbBytes,
                                                                 base::Bytes* rkbBytes) const;
  // Keeps what a put wrote: the next put and the flush read it back.
  // The record's copy it keeps, shared with the held head; none for a
  // record kind it does not keep.
  std::shared_ptr<const MutableBareRootMetadata> keepWritten(const tarnmd::ID& id, mdStoredRecord written,
                                                             const BareRootMetadata& md, const ExtraMetadata* extra);
  // The held head, when it is still the latest revision and the read limit
  // lets it be seen; `shared` hands out the held record itself, which the
  // put only reads, and a copy otherwise.
  base::Result<std::optional<ImmutableBareRootMetadata>> heldLatest(const base::Context& ctx, bool verifyBranchID,
                                                                    bool shared) const;
  // A copy of the held head when it is the earliest revision too, as the
  // flush takes it; none otherwise.
  base::Result<std::optional<mdEarliest>> heldEarliest(const base::Context& ctx) const;
  // getLatest for the put's own checks: the held head not copied.
  base::Result<ImmutableBareRootMetadata> latestForPut(const base::Context& ctx) const;
  // Holds what a put wrote as the head, `md` being the journal's own copy.
  void holdHead(const mdIDJournalEntry& entry, tarnmd::Revision rev, std::shared_ptr<const MutableBareRootMetadata> md,
                const ExtraMetadata* extra, base::Time timestamp);
  // The entry's record as handed out.
  base::Result<ImmutableBareRootMetadata> readImmutable(const base::Context& ctx, const mdIDJournalEntry& entry,
                                                        bool verifyBranchID) const;

  mdJournalDeps deps_;
  tlf::ID tlfID_;
  MetadataVer mdVer_;
  std::string dir_;
  traceLogger log_;
  traceLogger deferLog_;
  mdIDJournal j_;
  BranchID branchID_;
  tarnmd::ID lastMdID_;
  // 0: no limit.
  tarnmd::Revision readLimit_{0};
  mutable mdRecordCache records_;
  std::optional<mdHeldHead> head_;
  // The key bundles' bytes the last put kept, by ID: the next revision,
  // which most often names the same bundles, needs no encoding of them.
  // Only puts, which the folder journal's lock keeps apart, use them.
  std::optional<std::pair<TLFWriterKeyBundleID, base::Bytes>> keptWKB_;
  std::optional<std::pair<TLFReaderKeyBundleID, base::Bytes>> keptRKB_;
  mutable std::atomic<uint64_t> checkedReads_{0};
};

// Whether a record of branch `md` belongs in a journal on branch `journal`:
// a pending local squash keeps master-branch records.
bool journalBranchMatches(const BranchID& journal, const BranchID& md);

// The ordering layer's directory inside `dir`.
std::string mdJournalPath(const std::string& dir);

// A rewrite cut between its two moves leaves no ordering layer in place but
// its new one complete beside the old: the new one takes the place.
base::Error finishCutLayerSwap(const base::Context& ctx, const std::string& dir, logger::Logger& log);

// Opens the ordering layer in `dir`, after mending what a cut rewrite left,
// and checks the first and last records; `lenient` opens what a power loss
// may have torn, checking nothing, for a repair and then init, and leaves
// the removal of a cut rewrite's leftover layers (removeLeftoverLayers) to
// after the repair.
base::Result<std::unique_ptr<mdJournal>> makeMDJournal(const base::Context& ctx, mdJournalDeps deps,
                                                       const tlf::ID& tlfID, MetadataVer mdVer, std::string dir,
                                                       std::shared_ptr<logger::Logger> log, bool lenient = false);
base::Result<std::unique_ptr<mdJournal>> makeMDJournalWithIDJournal(const base::Context& ctx, mdJournalDeps deps,
                                                                    const tlf::ID& tlfID, MetadataVer mdVer,
                                                                    std::string dir, mdIDJournal idJournal,
                                                                    std::shared_ptr<logger::Logger> log);

// The ID of the server's record at `rev` of the branch; empty when it has none.
base::Result<tarnmd::ID> getMdID(const base::Context& ctx, MDServer& mdserver, const tarncodec::Codec& codec,
                                 const tlf::ID& tlfID, const BranchID& bid, MergeStatus mStatus,
                                 tarnmd::Revision rev);

}  // namespace libtarn
