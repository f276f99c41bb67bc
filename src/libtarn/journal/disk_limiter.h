// DiskLimiter: what holds the write journals and the disk block caches within
// the local volume. Journal puts are slowed down and wait for room; the caches
// never wait: a negative answer tells them to evict and ask again.
//
// Calls pair up: a successful reservation is followed by one commitOrRollback
// with the same type and amounts, and what was committed is later given back
// by release. The enable and disable calls bracket the life of a journal or
// cache with the amounts it already holds on disk.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "jsonw/value.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libtarn {

// Whose resources an operation concerns.
enum diskLimitTrackerType : int32_t {
  trackerTypeJournal = 1,
  trackerTypeWorkingSetCache = 2,
  trackerTypeSyncCache = 3,
};

class unknownTrackerTypeError : public base::ErrorBase {
 public:
  explicit unknownTrackerTypeError(diskLimitTrackerType t) : typ(t) {}
  std::string Message() const override;
  diskLimitTrackerType typ;
};

// A reservation's outcome and the room the trackers had left.
struct diskLimiterReservation {
  int64_t availableBytes = 0;
  int64_t availableFiles = 0;
  base::Error err;
};

struct diskLimitInfo {
  int64_t usedBytes = 0;
  double limitBytes = 0;
  int64_t usedFiles = 0;
  double limitFiles = 0;
};

class DiskLimiter {
 public:
  using ChargedTo = oxbeam1::UserOrTeamID;

  virtual ~DiskLimiter() = default;

  virtual void commitOrRollback(const base::Context& ctx, diskLimitTrackerType typ,
                                int64_t blockBytes, int64_t blockFiles, bool shouldCommit,
                                const ChargedTo& chargedTo) = 0;
  virtual diskLimitInfo getDiskLimitInfo() = 0;
  // Used quota bytes (unflushed plus the server's count) and the quota.
  virtual std::pair<int64_t, int64_t> getQuotaInfo(const ChargedTo& chargedTo) = 0;
  virtual jsonw::Value getStatus(const base::Context& ctx, const ChargedTo& chargedTo) = 0;
  virtual void onBlocksFlush(const base::Context& ctx, int64_t blockBytes,
                             const ChargedTo& chargedTo) = 0;
  virtual void onJournalDisable(const base::Context& ctx, int64_t storedBytes,
                                int64_t unflushedBytes, int64_t storedFiles,
                                const ChargedTo& chargedTo) = 0;
  // The journal's available bytes and files afterwards; negative when it holds
  // more than its share.
  virtual std::pair<int64_t, int64_t> onJournalEnable(const base::Context& ctx,
                                                      int64_t storedBytes, int64_t unflushedBytes,
                                                      int64_t storedFiles,
                                                      const ChargedTo& chargedTo) = 0;
  virtual void onSimpleByteTrackerDisable(const base::Context& ctx, diskLimitTrackerType typ,
                                          int64_t bytes) = 0;
  virtual void onSimpleByteTrackerEnable(const base::Context& ctx, diskLimitTrackerType typ,
                                         int64_t bytes) = 0;
  virtual void release(const base::Context& ctx, diskLimitTrackerType typ, int64_t blockBytes,
                       int64_t blockFiles) = 0;
  // A cache's reservation; never waits. A negative count took nothing.
  virtual std::pair<int64_t, base::Error> reserveBytes(const base::Context& ctx,
                                                       diskLimitTrackerType typ,
                                                       int64_t blockBytes) = 0;
  // A journal put: delayed as the journal or the quota fills, then waits for
  // room until the context ends.
  virtual diskLimiterReservation reserveWithBackpressure(const base::Context& ctx,
                                                         diskLimitTrackerType typ,
                                                         int64_t blockBytes, int64_t blockFiles,
                                                         const ChargedTo& chargedTo) = 0;
};

}  // namespace libtarn
