#include "libtarn/storage/journal_layout.h"

namespace libtarn {

base::Result<journalLayout> layoutForRepair(const internal::diskJournalBase& j, uint64_t covered, bool coveredHeld,
                                            uint64_t tailStart) {
  journalLayout out;
  TARN_ASSIGN_OR_RETURN(out.listed, j.listEntryOrdinals());
  const std::optional<journalOrdinal> earliest = j.earliestOnDisk();
  const std::optional<journalOrdinal> latest = j.latestOnDisk();
  const std::optional<uint64_t> lowest =
      out.listed.empty() ? std::nullopt : std::optional<uint64_t>(Number(out.listed.front()));
  if (latest || j.latestTorn()) {
    // A torn "EARLIEST" starts at the first record present: one below the
    // real start is a flushed record whose removal did not finish, and is
    // flushed again.
    out.first = earliest ? Number(*earliest) : lowest.value_or(latest ? Number(*latest) + 1 : 1);
    if (!earliest && tailStart != 0 && out.first > tailStart) out.first = tailStart;
    if (latest) {
      out.end = Number(*latest) + 1;
    } else {
      out.end = out.listed.empty() ? out.first : std::max(out.first, Number(out.listed.back()) + 1);
    }
  } else {
    // No "LATEST": an empty journal, whose "EARLIEST" names the last record
    // it removed (or the first of an append that did not finish, which no
    // record trusts yet).
    out.first = earliest ? Number(*earliest) + 1 : lowest.value_or(1);
    out.end = out.first;
  }
  if (coveredHeld && covered >= out.first) out.end = std::max(out.end, covered + 1);
  // Covered records missing at the head were flushed: a sync made them
  // last, so only a removal takes them.
  while (out.first < out.end && out.first <= covered && !out.present(journalOrdinal{out.first})) ++out.first;
  for (uint64_t o = out.first; o < out.end && o <= covered; ++o) {
    if (!out.present(journalOrdinal{o})) {
      out.coveredMissing = journalOrdinal{o};
      break;
    }
  }
  return out;
}

}  // namespace libtarn
