// A registry view and a scripted disk limiter for disk block cache tests.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/clock.h"
#include "jsonw/value.h"
#include "libtarn/diskcache/disk_block_cache_config.h"
#include "logger/test_logger.h"
#include "logger/testing/recording_sink.h"
#include "tarnblock/id.h"

namespace libtarn::testing {

// One shared background context, built on first use; the reference stays valid until the program
// ends.
inline const base::Context& CacheCtx() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

// A private folder's ID that differs in its first digit.
inline tlf::ID CacheFolder(char first) {
  base::Result<tlf::ID> id = tlf::ParseID(std::string(1, first) + "0112233445566778899aabbccddee16");
  // An ID that does not parse becomes the default ID, so two unsuitable characters would give the
  // same folder instead of a failure.
  return id.ok() ? *id : tlf::ID();
}

// The ID is made from the text "block 1" for n = 1, not from CacheContents(1), so it does not
// match the contents the tests store under it. Equal n gives equal IDs.
inline tarnblock::ID CacheBlockID(int n) {
  return *tarnblock::MakePermanentID(base::Bytes::FromString("block " + std::to_string(n)).span());
}

// Contents for n from 0 to 9 are all 20 bytes long, so such blocks differ in content but not in
// size; n = 10 gives 21.
inline base::Bytes CacheContents(int n) { return base::Bytes::FromString("encrypted contents " + std::to_string(n)); }

// Grants what `grant` says (true: room) and records the amounts it holds.
class ScriptedDiskLimiter : public DiskLimiter {
 public:
  // Settles an earlier reserveBytes: the amount leaves reserved either way and enters committed
  // just on a commit. For 100 bytes, reserved goes 100 to 0 and committed 0 to 100; a rollback
  // leaves committed at 0.
  void commitOrRollback(const base::Context&, diskLimitTrackerType, int64_t blockBytes, int64_t, bool shouldCommit,
                        const ChargedTo&) override {
    reserved -= blockBytes;
    if (shouldCommit) committed += blockBytes;
  }
  diskLimitInfo getDiskLimitInfo() override { return {}; }
  std::pair<int64_t, int64_t> getQuotaInfo(const ChargedTo&) override { return {0, 0}; }
  jsonw::Value getStatus(const base::Context&, const ChargedTo&) override {
    jsonw::Value status = jsonw::Value::NewObject();
    jsonw::Value bytes = jsonw::Value::NewObject();
    (*bytes.object())["Max"] = jsonw::Value(int64_t{1} << 30);
    (*status.object())["Type"] = jsonw::Value(std::string("BackpressureDiskLimiter"));
    (*status.object())["DiskCacheByteStatus"] = bytes;
    return status;
  }
  void onBlocksFlush(const base::Context&, int64_t, const ChargedTo&) override {}
  void onJournalDisable(const base::Context&, int64_t, int64_t, int64_t, const ChargedTo&) override {}
  std::pair<int64_t, int64_t> onJournalEnable(const base::Context&, int64_t, int64_t, int64_t,
                                              const ChargedTo&) override {
    return {0, 0};
  }
  // Mirrors onSimpleByteTrackerEnable: disabling with the same amount brings enabledBytes back to
  // where it was. Bytes of all tracker types share this one counter.
  void onSimpleByteTrackerDisable(const base::Context&, diskLimitTrackerType, int64_t bytes) override {
    enabledBytes -= bytes;
  }
  void onSimpleByteTrackerEnable(const base::Context&, diskLimitTrackerType, int64_t bytes) override {
    enabledBytes += bytes;
  }
  // Lowers committed, not reserved, so it fits bytes that were already committed.
  void release(const base::Context&, diskLimitTrackerType, int64_t blockBytes, int64_t) override {
    committed -= blockBytes;
  }
  std::pair<int64_t, base::Error> reserveBytes(const base::Context&, diskLimitTrackerType, int64_t blockBytes) override {
    ++reservations;
    // A refusal is -1 with an empty error and reserves nothing. fetch_sub yields the value before
    // the subtraction: with refuseNext at 2, two asks see 2 and 1 and are refused, and the third
    // sees 0 and is granted. The counter then keeps falling below zero, so a test must assign it
    // anew, not add to it. While grant is false, the check stops early and refuseNext is not used
    // up.
    if (!grant || refuseNext.fetch_sub(1) > 0) return {-1, {}};
    reserved += blockBytes;
    return {1, {}};
  }
  // Gives a default reservation and leaves the counters untouched.
  diskLimiterReservation reserveWithBackpressure(const base::Context&, diskLimitTrackerType, int64_t, int64_t,
                                                 const ChargedTo&) override {
    return {};
  }

  // These members are atomic so that a test can read or change them while a cache uses the limiter
  // on another thread.
  std::atomic<bool> grant{true};
  // Asks refused before the grants begin again.
  std::atomic<int> refuseNext{0};
  // Counts asks, refused ones included.
  std::atomic<int> reservations{0};
  std::atomic<int64_t> reserved{0};
  std::atomic<int64_t> committed{0};
  std::atomic<int64_t> enabledBytes{0};
};

// Hands the same clock, codec and limiter to each caller, so a test that changes one through the
// public fields affects the caches already using it.
class TestDiskCacheConfig : public diskBlockCacheConfig {
 public:
  std::shared_ptr<base::Clock> Clock() const override { return clock; }
  std::shared_ptr<tarncodec::Codec> Codec() const override { return codec; }
  // The type is written in full because this method's own name hides it inside the class.
  std::shared_ptr<::libtarn::DiskLimiter> DiskLimiter() const override { return limiter; }
  bool IsSyncedTlf(const tlf::ID& tlf) const override {
    // Tests switch a folder's state while caches may be asking for it, so both sides take the
    // mutex.
    std::lock_guard lock(mu);
    return synced.contains(tlf);
  }
  void SetSynced(const tlf::ID& tlf, bool on) {
    std::lock_guard lock(mu);
    if (on) synced.insert(tlf);
    else synced.erase(tlf);
  }
  std::shared_ptr<logger::Logger> MakeLogger(const std::string&) const override {
    // Each call makes a new logger, but they share one sink, which gathers the messages of the
    // caches built on this config.
    return std::make_shared<logger::TestLogger>(sink);
  }

  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  std::shared_ptr<tarncodec::Codec> codec = tarncodec::NewCodecMsgpack();
  std::shared_ptr<ScriptedDiskLimiter> limiter = std::make_shared<ScriptedDiskLimiter>();
  std::shared_ptr<logger::testing::RecordingSink> sink = std::make_shared<logger::testing::RecordingSink>();
  // Mutable so that the const IsSyncedTlf can lock it; it guards synced.
  mutable std::mutex mu;
  std::set<tlf::ID> synced;
};

}  // namespace libtarn::testing
