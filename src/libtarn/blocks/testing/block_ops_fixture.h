// A registry slice for the block tests: a real clean cache, codec and
// crypto, the fixed-key getter, and a block server that keeps what is put.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "base/testing/generous.h"
#include "libtarn/blocks/block_cache_standard.h"
#include "libtarn/blocks/block_ops_config.h"
#include "libtarn/blocks/testing/block_fixtures.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/bserver/testing/fake_block_server.h"
#include "libtarn/crypto/crypto_common.h"
#include "logger/single_context.h"
#include "tarncodec/codec.h"

namespace libtarn::testing {

// Keeps put blocks by ID; counts gets and the most puts in flight at once.
// A put can be held until `holdUntil` puts are in flight; one held for longer
// than a test waits fails.
class StoringBlockServer : public FakeBlockServer {
 public:
  base::Result<StoredBlock> Get(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                const tarnblock::Context& context) override {
    // The fake goes first so that its scripted errors apply even to a stored block. Its reply is
    // used only if no block is kept under this ID.
    TARN_ASSIGN_OR_RETURN(StoredBlock scripted, FakeBlockServer::Get(ctx, tlf, id, context));
    // Slept without the lock, so that slow gets overlap instead of queueing.
    if (latency > base::Duration(0)) std::this_thread::sleep_for(latency.chrono());
    std::lock_guard lock(mu_);
    auto it = blocks_.find(id);
    if (it == blocks_.end()) return scripted;
    return it->second;
  }
  base::Error Put(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                  const tarnblock::Context& context, const base::Bytes& buf,
                  const tarncrypto::BlockCryptKeyServerHalf& serverHalf) override {
    {
      std::unique_lock lock(mu_);
      // Counted before any holding, so held puts are part of the peak.
      peak = std::max(peak, ++inFlight_);
      cv_.notify_all();
      // With holdUntil at 3, two puts wait here until the third arrives and wakes them. With 0 the
      // condition holds at once and nothing waits.
      if (!cv_.wait_for(lock, base::testing::kGenerous.chrono(), [&] { return inFlight_ >= holdUntil || released_; })) {
        // This put leaves without reaching the decrement below, so it must take itself out of the
        // count here.
        --inFlight_;
        return base::NewError("held put: fewer than holdUntil puts ever in flight");
      }
      // Needed because the put that completes the number may finish and lower inFlight_ before the
      // woken ones check it: at 2 of 3 they would wait again. It is not reset, so later puts pass
      // unheld.
      released_ = true;
    }
    if (latency > base::Duration(0)) std::this_thread::sleep_for(latency.chrono());
    // Called without mu_; the lock is taken again only to update the count and the map.
    base::Error err = FakeBlockServer::Put(ctx, tlf, id, context, buf, serverHalf);
    std::lock_guard lock(mu_);
    --inFlight_;
    // A put scripted to fail stores nothing, so a later Get does not find its block.
    if (!err) blocks_[id] = StoredBlock{buf, serverHalf};
    return err;
  }
  // Plants a block without a put, so it leaves the peak alone and is never held.
  void Store(const tarnblock::ID& id, StoredBlock b) {
    std::lock_guard lock(mu_);
    blocks_[id] = std::move(b);
  }

  // Set this and `latency` before the first call and read `peak` after the last: tests reach them
  // without the lock.
  int holdUntil = 0;
  base::Duration latency{0};
  int peak = 0;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int inFlight_ = 0;
  bool released_ = false;
  std::map<tarnblock::ID, StoredBlock> blocks_;
};

// Serves both config interfaces from public members, which a test can replace or inspect through
// their concrete types.
class TestBlockConfig : public blockOpsConfig, public blockRetrievalConfig {
 public:
  // The type is qualified because the method of the same name hides it inside this class; the same
  // goes for the getters below.
  std::shared_ptr<libtarn::BlockCache> BlockCache() const override { return cache; }
  DataVer DataVersion() const override { return DataVerMultiLevel; }
  bool IsSyncedTlf(const tlf::ID& tlf) const override {
    // The sync state may be read and changed from different threads, and mu_ is mutable so that
    // this const method can lock it.
    std::lock_guard lock(mu_);
    return synced.count(tlf) != 0;
  }
  std::shared_ptr<logger::Logger> MakeLogger(const std::string&) const override { return log; }
  base::Error SetTlfSyncState(const tlf::ID& tlf, bool isSynced) override {
    std::lock_guard lock(mu_);
    if (isSynced) {
      synced.insert(tlf);
    } else {
      synced.erase(tlf);
    }
    return {};
  }
  std::shared_ptr<libtarn::BlockServer> BlockServer() const override { return server; }
  std::shared_ptr<const tarncodec::Codec> Codec() const override { return codec; }
  std::shared_ptr<libtarn::DiskBlockCache> DiskBlockCache() const override { return disk; }
  std::shared_ptr<const CryptoCommon> cryptoPure() const override { return crypto; }
  std::shared_ptr<blockKeyGetter> keyGetter() const override { return keys; }
  std::shared_ptr<libtarn::blockGetter> blockGetter() const override { return getter; }

  std::shared_ptr<const tarncodec::Codec> codec = tarncodec::NewCodecMsgpack();
  // Built from `codec`, which must stay declared above it, since members are initialized in that
  // order.
  std::shared_ptr<const CryptoCommon> crypto = std::make_shared<CryptoCommon>(codec);
  std::shared_ptr<BlockCacheStandard> cache = std::make_shared<BlockCacheStandard>(1000, 1 << 24);
  std::shared_ptr<StoringBlockServer> server = std::make_shared<StoringBlockServer>();
  std::shared_ptr<FakeBlockKeyGetter> keys = std::make_shared<FakeBlockKeyGetter>();
  // Null, like `getter`, until a test sets it.
  std::shared_ptr<FakeDiskBlockCache> disk;
  std::shared_ptr<libtarn::blockGetter> getter;
  std::shared_ptr<logger::Logger> log = logger::NewNull();
  std::set<tlf::ID> synced;

 private:
  mutable std::mutex mu_;
};

}  // namespace libtarn::testing
