/*
 * Ties a byte tracker, a file tracker and a map of quota accounts into one limiter. Disk room goes
 * through reserve, then commitOrRollback with the same amounts, then release; the quota side grows
 * on commit and shrinks in onBlocksFlush. The trackers and the map sit behind shared pointers, so
 * copies of a journalTracker work on the same accounts. Nothing here locks, and looking up an
 * account may insert it, so even the getters that take a chargedTo can write to the map.
 */
#include "libtarn/journal/limiter/journal_tracker.h"

#include <algorithm>
#include <limits>

#include "base/format.h"

namespace libtarn {

int64_t roomOf(int64_t count) { return std::max<int64_t>(count, 0); }

int64_t shareOfLimit(int64_t limit, double frac) {
  // clampToInt64 truncates, so adding 0.5 first rounds: 3 × 0.5 = 1.5 becomes 2.0 and gives 2.
  return clampToInt64(static_cast<double>(limit) * frac + 0.5);
}

base::Result<journalTracker> newJournalTracker(double minThreshold, double maxThreshold,
                                               double quotaMinThreshold, double quotaMaxThreshold,
                                               double journalFrac, int64_t byteLimit,
                                               int64_t fileLimit, int64_t freeBytes,
                                               int64_t freeFiles) {
  auto byte = newBackpressureTracker(minThreshold, maxThreshold, journalFrac,
                                     shareOfLimit(byteLimit, journalFrac), freeBytes);
  if (!byte.ok()) return byte.error();
  auto file = newBackpressureTracker(minThreshold, maxThreshold, journalFrac,
                                     shareOfLimit(fileLimit, journalFrac), freeFiles);
  if (!file.ok()) return file.error();
  // Built only to check the quota thresholds; the accounts in use are made on demand in quota(),
  // which has no way to report an error.
  auto quota = newQuotaBackpressureTracker(quotaMinThreshold, quotaMaxThreshold);
  if (!quota.ok()) return quota.error();
  return journalTracker(std::move(byte).value(), std::move(file).value(), quotaMinThreshold,
                        quotaMaxThreshold);
}

journalTracker::journalTracker(std::shared_ptr<backpressureTracker> byte,
                               std::shared_ptr<backpressureTracker> file,
                               double quotaMinThreshold, double quotaMaxThreshold)
    : byte_(std::move(byte)),
      file_(std::move(file)),
      quota_(std::make_shared<std::map<ChargedTo, quotaBackpressureTracker>>()),
      quotaMinThreshold_(quotaMinThreshold),
      quotaMaxThreshold_(quotaMaxThreshold) {}

// Finds the account or adds one with no usage and the int64 maximum as its quota, so it causes no
// delay until updateRemote sets a real figure. The reference stays valid when other accounts are
// added, as map nodes do not move.
quotaBackpressureTracker& journalTracker::quota(const ChargedTo& chargedTo) {
  auto it = quota_->find(chargedTo);
  if (it == quota_->end()) {
    it = quota_->emplace(chargedTo, quotaBackpressureTracker(quotaMinThreshold_, quotaMaxThreshold_))
             .first;
  }
  return it->second;
}

std::pair<int64_t, int64_t> journalTracker::onEnable(int64_t storedBytes, int64_t unflushedBytes,
                                                     int64_t storedFiles,
                                                     const ChargedTo& chargedTo) {
  int64_t availableBytes = byte_->onEnable(storedBytes);
  int64_t availableFiles = file_->onEnable(storedFiles);
  quota(chargedTo).unflushedBytes += unflushedBytes;
  return {availableBytes, availableFiles};
}

void journalTracker::onDisable(int64_t storedBytes, int64_t unflushedBytes, int64_t storedFiles,
                               const ChargedTo& chargedTo) {
  byte_->onDisable(storedBytes);
  file_->onDisable(storedFiles);
  quota(chargedTo).unflushedBytes -= unflushedBytes;
}

double journalTracker::getDelayScale(const ChargedTo& chargedTo) {
  return std::max({byte_->delayScale(), file_->delayScale(), quota(chargedTo).delayScale()});
}

void journalTracker::updateFree(int64_t freeBytes, int64_t overallUsedBytes, int64_t freeFiles) {
  // The tracker adds its own used bytes to the free count when it works out the limit, so they are
  // taken off here or they would count twice. With 5000 free, 3000 used overall and 1200 of those
  // in the journal, the count passed is 6800.
  byte_->updateFree(freeBytes + overallUsedBytes - byte_->usedResources());
  file_->updateFree(freeFiles);
}

void journalTracker::updateRemote(int64_t usedQuotaBytes, int64_t quotaBytes,
                                  const ChargedTo& chargedTo) {
  auto& q = quota(chargedTo);
  q.remoteUsedBytes = usedQuotaBytes;
  q.quotaBytes = quotaBytes;
}

std::pair<int64_t, int64_t> journalTracker::getSemaphoreCounts() const {
  return {byte_->semaphoreCount(), file_->semaphoreCount()};
}

diskLimiterReservation journalTracker::reserve(const base::Context& ctx, int64_t blockBytes,
                                           int64_t blockFiles) {
  auto [availableBytes, byteErr] = byte_->reserve(ctx, blockBytes);
  if (byteErr) return {roomOf(availableBytes), roomOf(file_->semaphoreCount()), byteErr};
  auto [availableFiles, fileErr] = file_->reserve(ctx, blockFiles);
  if (fileErr) {
    // Bytes and files are granted together or not at all. The rollback comes before the count is
    // read below, so the caller is told of the room with these bytes returned.
    byte_->rollback(blockBytes);
    return {roomOf(byte_->semaphoreCount()), roomOf(availableFiles), fileErr};
  }
  return {roomOf(availableBytes), roomOf(availableFiles), {}};
}

// Reports no error, whatever the room. A count that drops below 0 shows as room 0 in the result,
// while the trackers keep the negative count.
diskLimiterReservation journalTracker::forceReserve(int64_t blockBytes, int64_t blockFiles) {
  const int64_t availableBytes = byte_->forceReserve(blockBytes);
  const int64_t availableFiles = file_->forceReserve(blockFiles);
  return {roomOf(availableBytes), roomOf(availableFiles), {}};
}

void journalTracker::commitOrRollback(int64_t blockBytes, int64_t blockFiles, bool shouldCommit,
                                      const ChargedTo& chargedTo) {
  byte_->commitOrRollback(blockBytes, shouldCommit);
  file_->commitOrRollback(blockFiles, shouldCommit);
  // Only committed bytes wait to be flushed; a rollback leaves the quota account alone.
  if (shouldCommit) quota(chargedTo).unflushedBytes += blockBytes;
}

void journalTracker::onBlocksFlush(int64_t blockBytes, const ChargedTo& chargedTo) {
  // A flush changes only the quota side; the disk room stays taken until release.
  quota(chargedTo).unflushedBytes -= blockBytes;
}

void journalTracker::release(int64_t blockBytes, int64_t blockFiles) {
  byte_->release(blockBytes);
  file_->release(blockFiles);
}

std::string journalTracker::getStatusLine(const ChargedTo& chargedTo) {
  const auto& q = quota(chargedTo);
  return base::Format(
      "journalBytes=%d, freeBytes=%d, journalFiles=%d, freeFiles=%d, quotaUnflushedBytes=%d, "
      "quotaRemoteUsedBytes=%d, quotaBytes=%d",
      byte_->usedResources(), byte_->free(), file_->usedResources(), file_->free(),
      q.unflushedBytes, q.remoteUsedBytes, q.quotaBytes);
}

std::pair<int64_t, int64_t> journalTracker::getQuotaInfo(const ChargedTo& chargedTo) {
  const auto& q = quota(chargedTo);
  // The server's figure is outside input: saturate rather than overflow.
  int64_t used = 0;
  if (__builtin_add_overflow(q.unflushedBytes, q.remoteUsedBytes, &used)) {
    // Two integers overflow only when they have the same sign, so the sign of either one gives the
    // direction.
    used = q.remoteUsedBytes < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return {used, q.quotaBytes};
}

diskLimitInfo journalTracker::getDiskLimitInfo() const {
  auto [usedBytes, byteLimit] = byte_->getLimitInfo();
  auto [usedFiles, fileLimit] = file_->getLimitInfo();
  return {usedBytes, byteLimit, usedFiles, fileLimit};
}

journalTrackerStatus journalTracker::getStatus(const ChargedTo& chargedTo) {
  return journalTrackerStatus{byte_->getStatus(), file_->getStatus(), quota(chargedTo).getStatus()};
}

}  // namespace libtarn
