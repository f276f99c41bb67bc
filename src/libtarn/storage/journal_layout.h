// Where an ordinal journal's records stand on disk when a restart repairs it
// after a power loss: the ordinal files may be old, missing or torn, and the
// record files written since the last sync missing, empty, cut short or
// garbled, while everything a sync covered is whole. The layout says which
// ordinals the journal holds as far as the files tell; its user then reads
// the records past the covered ones and cuts from the first that does not
// read whole.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"
#include "libtarn/storage/disk_journal.h"
#include "libtarn/storage/journal_ordinal.h"

namespace libtarn {

struct journalLayout {
  // The record files present, in order.
  std::vector<journalOrdinal> listed;
  // The journal holds [first, end): first is past covered records that
  // were removed (flushed) from the head; end is one past the latest record
  // the ordinal files name, or past the last file present when "LATEST" is
  // torn. Empty when end <= first; an empty journal's first is one past
  // the last ordinal it used.
  uint64_t first = 1;
  uint64_t end = 1;
  // The first covered record in [first, end) that is missing.
  std::optional<journalOrdinal> coveredMissing;

  bool present(journalOrdinal o) const { return std::binary_search(listed.begin(), listed.end(), o); }
  // Record files past the end: leftovers of an append that did not finish,
  // or written after a sync whose "LATEST" a power loss lost.
  bool leftoversPastEnd() const { return !listed.empty() && Number(listed.back()) >= end; }
};

// `covered` is the latest ordinal the last barrier covered (0 for none);
// with `coveredHeld`, a "LATEST" that is missing or names less than it still
// leaves the covered records present in the journal (a log whose "LATEST"
// only goes when it empties), else such a journal ends where its file says.
// `tailStart` is the first ordinal written after the barrier (0: not
// known): with a torn "EARLIEST", records missing from it on were lost as
// likely as flushed, and the journal starts there, so that what follows
// them is cut and not kept without them.
base::Result<journalLayout> layoutForRepair(const internal::diskJournalBase& j, uint64_t covered, bool coveredHeld,
                                            uint64_t tailStart = 0);

}  // namespace libtarn
