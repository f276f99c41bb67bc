/*
 * Maps metadata revisions onto the ordinals of a disk journal, number for number, and passes reads
 * and writes on to it. Revision 0 stands for an empty journal on the way out, while the conversion
 * functions refuse it on the way in. Lookups of the ends and of ranges first read the earliest and
 * latest revisions and then fetch single entries; appending and cutting back convert the revision
 * before they write.
 */
#include "libtarn/storage/md_id_journal.h"

#include <cstdint>

#include "ioutil/fs.h"

namespace libtarn {
namespace {

// Lies below 1, the lowest revision the journal accepts, so it cannot be mistaken for one that is
// held.
constexpr tarnmd::Revision kRevisionUninitialized{0};

}  // namespace

// BlockMarker and the unknown fields appear in neither form, so two entries that print alike can
// still differ.
void FormatValue(std::string& out, const mdIDJournalEntry& e, const base::FormatSpec& spec) {
  if (spec.plus) {
    base::AppendFormat(out, "{ID:%s IsLocalSquash:%t WKBNew:%t RKBNew:%t}", e.ID.String(), e.IsLocalSquash, e.WKBNew,
                       e.RKBNew);
  } else {
    base::AppendFormat(out, "{%s %t %t %t}", e.ID.String(), e.IsLocalSquash, e.WKBNew, e.RKBNew);
  }
}

base::Result<journalOrdinal> revisionToOrdinal(tarnmd::Revision r) {
  // Checked before the cast, since a negative revision would wrap: -3 would become the ordinal
  // 2^64 - 3.
  if (tarnmd::Number(r) < 1) return base::Errorf("Cannot convert revision %s to an ordinal", r);
  return journalOrdinal{static_cast<uint64_t>(tarnmd::Number(r))};
}

base::Result<tarnmd::Revision> ordinalToRevision(journalOrdinal o) {
  // An ordinal of 2^63 or more turns negative here, so the one check below refuses it along with
  // 0.
  const auto r = static_cast<int64_t>(Number(o));
  if (r < 1) return base::Errorf("Cannot convert ordinal %s to a tarnmd.Revision", o);
  return tarnmd::Revision{r};
}

base::Result<mdIDJournal> makeMdIDJournal(std::shared_ptr<const tarncodec::Codec> codec, std::string dir,
                                          bool lenient) {
  TARN_ASSIGN_OR_RETURN(diskJournal<mdIDJournalEntry> j,
                        makeDiskJournal<mdIDJournalEntry>(std::move(codec), std::move(dir), lenient));
  return mdIDJournal(std::move(j));
}

base::Result<tarnmd::Revision> mdIDJournal::readEarliestRevision() const {
  const auto range = j_.range();
  if (!range) return kRevisionUninitialized;
  return ordinalToRevision(range->first);
}

base::Result<tarnmd::Revision> mdIDJournal::readLatestRevision() const {
  const auto range = j_.range();
  if (!range) return kRevisionUninitialized;
  return ordinalToRevision(range->second);
}

base::Error mdIDJournal::writeLatestRevision(tarnmd::Revision r) {
  TARN_ASSIGN_OR_RETURN(journalOrdinal o, revisionToOrdinal(r));
  return j_.writeLatestOrdinal(o);
}

base::Result<mdIDJournalEntry> mdIDJournal::readJournalEntry(tarnmd::Revision r) const {
  TARN_ASSIGN_OR_RETURN(journalOrdinal o, revisionToOrdinal(r));
  return j_.readJournalEntry(o);
}

base::Result<tarnmd::Revision> mdIDJournal::end() const {
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision latest, readLatestRevision());
  // Without this check an empty journal would give 0 + 1 = 1 instead of 0.
  if (latest == kRevisionUninitialized) return kRevisionUninitialized;
  return tarnmd::Revision{tarnmd::Number(latest) + 1};
}

// Takes the unchecked result of either revision read, so a failed read is passed on here for both
// callers, and revision 0 becomes a lookup with exists false rather than an error.
base::Result<mdIDJournalEntryLookup> mdIDJournal::entryAt(const base::Result<tarnmd::Revision>& r) const {
  TARN_RETURN_IF_ERROR(r.error());
  if (*r == kRevisionUninitialized) return mdIDJournalEntryLookup{};
  TARN_ASSIGN_OR_RETURN(mdIDJournalEntry entry, readJournalEntry(*r));
  return mdIDJournalEntryLookup{std::move(entry), true};
}

base::Result<mdIDJournalEntryLookup> mdIDJournal::getEarliestEntry() const {
  return entryAt(readEarliestRevision());
}

base::Result<mdIDJournalEntryLookup> mdIDJournal::getLatestEntry() const { return entryAt(readLatestRevision()); }

base::Result<mdIDJournalRange> mdIDJournal::getEntryRange(tarnmd::Revision start, tarnmd::Revision stop) const {
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision earliest, readEarliestRevision());
  if (earliest == kRevisionUninitialized) return mdIDJournalRange{};
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision latest, readLatestRevision());
  if (latest == kRevisionUninitialized) return mdIDJournalRange{};
  // Clamping comes before the emptiness test. With 5 through 9 held, [1, 100] becomes [5, 9],
  // while [10, 20] becomes [10, 9] and [1, 4] becomes [5, 4], which both count as empty.
  if (start < earliest) start = earliest;
  if (stop > latest) stop = latest;
  if (stop < start) return mdIDJournalRange{};

  mdIDJournalRange range{start, {}};
  for (int64_t r = tarnmd::Number(start); r <= tarnmd::Number(stop); ++r) {
    // A failed read returns at once and drops the entries gathered so far, so a caller gets no
    // partial run.
    TARN_ASSIGN_OR_RETURN(mdIDJournalEntry entry, readJournalEntry(tarnmd::Revision{r}));
    range.entries.push_back(std::move(entry));
  }
  return range;
}

base::Error mdIDJournal::replaceHead(const mdIDJournalEntry& entry) {
  // Asks the ordinal journal directly, because readLatestRevision would hide an empty journal
  // behind revision 0.
  TARN_ASSIGN_OR_RETURN(journalOrdinal o, j_.readLatestOrdinal());
  return j_.writeJournalEntry(o, entry);
}

base::Error mdIDJournal::append(tarnmd::Revision r, const mdIDJournalEntry& entry) {
  TARN_ASSIGN_OR_RETURN(journalOrdinal o, revisionToOrdinal(r));
  // The disk journal checks that r follows the latest entry; its result value is dropped and just
  // the error is kept.
  return j_.appendJournalEntry(o, entry).error();
}

base::Error mdIDJournal::clearFrom(tarnmd::Revision r) {
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision earliest, readEarliestRevision());
  // On an empty journal earliest is 0, so a negative r fails here and r = 0 goes on to clear().
  if (r < earliest) return base::Errorf("Cannot call clearFrom with revision %s < %s", r, earliest);
  if (r == earliest) return clear();
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision latest, readLatestRevision());
  // An empty journal fails here, before anything is written.
  TARN_ASSIGN_OR_RETURN(journalOrdinal to, revisionToOrdinal(latest));
  // Nothing is held from r on; moving "LATEST" up would claim missing entries.
  if (r > latest) return {};
  // The latest mark drops before the files go, so a stop in between leaves extra files rather than
  // a mark that covers missing entries. With 5 through 9 held, clearFrom(7) writes 6 and then
  // removes 7, 8 and 9. Here r is above the earliest, so r - 1 is still a held revision.
  TARN_RETURN_IF_ERROR(writeLatestRevision(tarnmd::Revision{tarnmd::Number(r) - 1}));
  TARN_ASSIGN_OR_RETURN(journalOrdinal from, revisionToOrdinal(r));
  for (uint64_t o = Number(from); o <= Number(to); ++o) {
    TARN_RETURN_IF_ERROR(ioutil::Remove(j_.journalEntryPath(journalOrdinal{o})));
    // Ends the loop before ++o can step past the largest ordinal.
    if (o == Number(maxJournalOrdinal)) break;
  }
  return {};
}

}  // namespace libtarn
