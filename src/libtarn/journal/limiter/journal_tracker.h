// journalTracker: what the write journals are limited by: a byte tracker, a
// file tracker and one quota tracker per user or team the data is charged to.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "libtarn/journal/disk_limiter.h"
#include "libtarn/journal/limiter/backpressure_tracker.h"
#include "libtarn/journal/limiter/quota_backpressure_tracker.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libtarn {

struct journalTrackerStatus {
  backpressureTrackerStatus ByteStatus;
  backpressureTrackerStatus FileStatus;
  quotaBackpressureTrackerStatus QuotaStatus;
};

class journalTracker {
 public:
  using ChargedTo = oxbeam1::UserOrTeamID;

  journalTracker(std::shared_ptr<backpressureTracker> byte,
                 std::shared_ptr<backpressureTracker> file, double quotaMinThreshold,
                 double quotaMaxThreshold);

  std::pair<int64_t, int64_t> onEnable(int64_t storedBytes, int64_t unflushedBytes,
                                       int64_t storedFiles, const ChargedTo& chargedTo);
  void onDisable(int64_t storedBytes, int64_t unflushedBytes, int64_t storedFiles,
                 const ChargedTo& chargedTo);
  double getDelayScale(const ChargedTo& chargedTo);
  void updateFree(int64_t freeBytes, int64_t overallUsedBytes, int64_t freeFiles);
  void updateRemote(int64_t usedQuotaBytes, int64_t quotaBytes, const ChargedTo& chargedTo);
  std::pair<int64_t, int64_t> getSemaphoreCounts() const;
  diskLimiterReservation reserve(const base::Context& ctx, int64_t blockBytes, int64_t blockFiles);
  // Takes the amounts past the journal's share: the put of a revision that
  // frees space.
  diskLimiterReservation forceReserve(int64_t blockBytes, int64_t blockFiles);
  void commitOrRollback(int64_t blockBytes, int64_t blockFiles, bool shouldCommit,
                        const ChargedTo& chargedTo);
  void onBlocksFlush(int64_t blockBytes, const ChargedTo& chargedTo);
  void release(int64_t blockBytes, int64_t blockFiles);
  std::string getStatusLine(const ChargedTo& chargedTo);
  std::pair<int64_t, int64_t> getQuotaInfo(const ChargedTo& chargedTo);
  diskLimitInfo getDiskLimitInfo() const;
  journalTrackerStatus getStatus(const ChargedTo& chargedTo);

  backpressureTracker& byteTracker() { return *byte_; }
  backpressureTracker& fileTracker() { return *file_; }

 private:
  quotaBackpressureTracker& quota(const ChargedTo& chargedTo);

  std::shared_ptr<backpressureTracker> byte_;
  std::shared_ptr<backpressureTracker> file_;
  std::shared_ptr<std::map<ChargedTo, quotaBackpressureTracker>> quota_;
  double quotaMinThreshold_;
  double quotaMaxThreshold_;
};

// The room a semaphore count leaves: a count below 0 is a journal over its
// share, which has none.
int64_t roomOf(int64_t count);

// limit × fraction rounded to the nearest integer, clamped to the int64 range.
int64_t shareOfLimit(int64_t limit, double frac);

base::Result<journalTracker> newJournalTracker(double minThreshold, double maxThreshold,
                                               double quotaMinThreshold, double quotaMaxThreshold,
                                               double journalFrac, int64_t byteLimit,
                                               int64_t fileLimit, int64_t freeBytes,
                                               int64_t freeFiles);

}  // namespace libtarn
