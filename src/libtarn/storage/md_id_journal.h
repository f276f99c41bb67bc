// mdIDJournal: for one folder and branch, the metadata ID of each revision in
// revision order; an ordinal journal whose ordinals are the revisions. It holds
// an unbroken run of revisions from its earliest through its latest.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/result.h"
#include "codec/record.h"
#include "libtarn/storage/disk_journal.h"
#include "tarnmd/id.h"
#include "tarnmd/revision.h"

namespace libtarn {

struct mdIDJournalEntry {
  tarnmd::ID ID;
  // Set by the write journal only.
  bool IsLocalSquash = false;
  bool WKBNew = false;
  bool RKBNew = false;
  // The write journal's: the ordinal of the revision's marker in the block
  // journal, so that a restart tells a marker flushed from one a power loss
  // tore; 0 when unknown (an entry written before this field).
  uint64_t BlockMarker = 0;
  codec::UnknownFieldSetHandler unknownFields;

  TARN_CODEC_RECORD(mdIDJournalEntry,
      TARN_CODEC_FIELD(ID, "ID"),
      TARN_CODEC_FIELD(IsLocalSquash, "IsLocalSquash", codec::kOmitEmpty),
      TARN_CODEC_FIELD(WKBNew, "WKBNew", codec::kOmitEmpty),
      TARN_CODEC_FIELD(RKBNew, "RKBNew", codec::kOmitEmpty),
      TARN_CODEC_FIELD(BlockMarker, "BlockMarker", codec::kOmitEmpty),
      TARN_CODEC_EMBED(unknownFields));
};

// "{ID:%s IsLocalSquash:%t WKBNew:%t RKBNew:%t}" for %+v, without the names
// otherwise.
void FormatValue(std::string& out, const mdIDJournalEntry& e, const base::FormatSpec& spec);

// "Cannot convert revision %s to an ordinal" below revision 1.
base::Result<journalOrdinal> revisionToOrdinal(tarnmd::Revision r);
// "Cannot convert ordinal %s to a tarnmd.Revision" when it is not a revision
// of at least 1 as a signed number.
base::Result<tarnmd::Revision> ordinalToRevision(journalOrdinal o);

// An entry and whether the journal had one to give.
struct mdIDJournalEntryLookup {
  mdIDJournalEntry entry;
  bool exists = false;
};

// The entries of a range and the revision of the first of them.
struct mdIDJournalRange {
  tarnmd::Revision first{};
  std::vector<mdIDJournalEntry> entries;
};

class mdIDJournal {
 public:
  // Revision 0 (and no error) when the journal is empty.
  base::Result<tarnmd::Revision> readEarliestRevision() const;
  base::Result<tarnmd::Revision> readLatestRevision() const;
  base::Error writeLatestRevision(tarnmd::Revision r);
  base::Result<mdIDJournalEntry> readJournalEntry(tarnmd::Revision r) const;
  // The latest revision plus one; 0 when empty.
  base::Result<tarnmd::Revision> end() const;
  base::Result<mdIDJournalEntryLookup> getEarliestEntry() const;
  base::Result<mdIDJournalEntryLookup> getLatestEntry() const;
  // The entries of [start, stop] that the journal holds; revision 0 and none
  // when there are none. A failed read gives no entries.
  base::Result<mdIDJournalRange> getEntryRange(tarnmd::Revision start, tarnmd::Revision stop) const;
  // Overwrites the latest entry; the not-exist error on an empty journal.
  base::Error replaceHead(const mdIDJournalEntry& entry);
  // At r on an empty journal, else r must be the latest plus one.
  base::Error append(tarnmd::Revision r, const mdIDJournalEntry& entry);
  base::Result<bool> removeEarliest(std::vector<std::string>* leftRecords = nullptr) {
    return j_.removeEarliest(leftRecords);
  }
  base::Error clear() { return j_.clear(); }
  // Drops the entries from r on; from the earliest on, the whole journal.
  base::Error clearFrom(tarnmd::Revision r);
  base::Result<std::string> move(const std::string& new_dir) { return j_.move(new_dir); }
  // The ordinal journal below, for a repair after a power loss.
  internal::diskJournalBase& ordinals() { return j_; }
  const internal::diskJournalBase& ordinals() const { return j_; }

  friend base::Result<mdIDJournal> makeMdIDJournal(std::shared_ptr<const tarncodec::Codec> codec, std::string dir,
                                                   bool lenient);

 private:
  explicit mdIDJournal(diskJournal<mdIDJournalEntry> j) : j_(std::move(j)) {}

  base::Result<mdIDJournalEntryLookup> entryAt(const base::Result<tarnmd::Revision>& r) const;

  diskJournal<mdIDJournalEntry> j_;
};

// `lenient` as for makeDiskJournal.
base::Result<mdIDJournal> makeMdIDJournal(std::shared_ptr<const tarncodec::Codec> codec, std::string dir,
                                          bool lenient = false);

}  // namespace libtarn
