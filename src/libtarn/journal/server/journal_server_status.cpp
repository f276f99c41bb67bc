// The journal server's reports: the sum over all journals and one folder's
// status.
#include <shared_mutex>

#include "base/format.h"
#include "libtarn/config/config.h"
#include "libtarn/journal/disk_limiter.h"
#include "libtarn/journal/server/journal_server_standard.h"
#include "logger/logger.h"

namespace libtarn {

// The shared lock is held to the end, so the journal list, the user and the settings belong to one
// moment; each journal's counts are read under it, in the order server lock, then journal.
JournalServerStatusAndIDs JournalServerStandard::Status(const base::Context& ctx) {
  std::shared_lock guard(lock_);
  JournalServerStatusAndIDs out;
  for (const auto& [id, j] : tlfJournals_) {
    base::Result<tlfJournalByteCounts> counts = j->getByteCounts();
    // A journal whose counts fail is still listed below: with three journals and one failure,
    // JournalCount is 3 but the sums cover two.
    if (!counts.ok()) {
      log_->CWarningf(ctx, "Couldn't calculate stored bytes/stored files/unflushed bytes for %s: %+v", j->tlfID(),
                      counts.error());
    } else {
      out.status.StoredBytes += counts->storedBytes;
      out.status.StoredFiles += counts->storedFiles;
      out.status.UnflushedBytes += counts->unflushedBytes;
    }
    out.tlfIDs.push_back(id);
  }
  out.status.RootDir = rootPath();
  out.status.Version = 1;
  out.status.CurrentUID = currentUID_.String();
  out.status.CurrentVerifyingKey = currentVerifyingKey_.IsNil() ? "" : currentVerifyingKey_.KID().String();
  // With both settings false this reports true here and false for the user's choice; after
  // DisableAuto it is the reverse.
  out.status.EnableAuto = serverConfig_.autoEnabled();
  out.status.EnableAutoSetByUser = serverConfig_.reportedSetByUser();
  out.status.JournalCount = static_cast<int>(out.tlfIDs.size());
  // These are in neither JournalCount nor the byte sums above.
  out.status.KeptAside = keptAside_;
  if (std::shared_ptr<DiskLimiter> limiter = config_.DiskLimiter()) {
    out.status.DiskLimiterStatus = limiter->getStatus(ctx, currentUID_.AsUserOrTeam());
  }
  return out;
}

base::Result<TLFJournalStatus> JournalServerStandard::JournalStatus(const tlf::ID& id) {
  // While auto-journaling is on, this lookup can create the journal, so even a status query may
  // change the map.
  std::shared_ptr<tlfJournal> j = getTLFJournal(id, nullptr);
  if (!j) return base::NewError(base::Format("Journal not enabled for %s", id));
  return j->getJournalStatus();
}

bool JournalServerStandard::JournalEnabled(const tlf::ID& id) {
  std::shared_ptr<tlfJournal> j = getTLFJournal(id, nullptr);
  // A disabled journal stays in the map, so finding one is not enough.
  return j && j->isEnabled();
}

base::Result<TLFJournalStatus> JournalServerStandard::JournalStatusWithPaths(const base::Context& ctx,
                                                                             const tlf::ID& id,
                                                                             chainsPathPopulator& populator) {
  std::shared_ptr<tlfJournal> j = getTLFJournal(id, nullptr);
  // Without a journal the call ends here and the populator is never used.
  if (!j) return base::NewError(base::Format("Journal not enabled for %s", id));
  return j->getJournalStatusWithPaths(ctx, populator);
}

}  // namespace libtarn
