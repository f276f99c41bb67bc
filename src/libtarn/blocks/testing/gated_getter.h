// A block getter for the queue tests: serves blocks from a map, records the
// order of fetches, and can hold every fetch until its gate opens.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/context.h"
#include "base/event.h"
#include "libtarn/blocks/block_ops.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/errors/errors.h"

namespace libtarn::testing {

class GatedGetter : public blockGetter {
 public:
  GatedGetter() { gate.Set(); }

  base::Error assembleBlock(const base::Context&, const KeyMetadata&, const BlockPointer& ptr, Block& block,
                            const base::Bytes&, const tarncrypto::BlockCryptKeyServerHalf&) override {
    return fill(ptr, block);
  }
  base::Error getBlock(const base::Context& ctx, const KeyMetadata&, const BlockPointer& ptr, Block& block) override {
    base::Event release;
    release.Set();
    {
      std::lock_guard lock(mu_);
      fetched_.push_back(ptr.ID);
      started.Set();
      if (auto held = holds_.find(ptr.ID); held != holds_.end()) {
        held->second.started.Set();
        release = held->second.release;
      }
    }
    (void)gate.Wait(base::Context::Background());
    (void)release.Wait(base::Context::Background());
    return fill(ptr, block);
  }

  void Serve(const BlockPointer& ptr, std::shared_ptr<const Block> block) {
    std::lock_guard lock(mu_);
    blocks_[ptr.ID] = std::move(block);
  }
  void Fail(const BlockPointer& ptr, base::Error err) {
    std::lock_guard lock(mu_);
    errors_[ptr.ID] = std::move(err);
  }
  std::vector<tarnblock::ID> Fetched() {
    std::lock_guard lock(mu_);
    return fetched_;
  }
  size_t FetchesOf(const BlockPointer& ptr) {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& id : fetched_) n += id == ptr.ID;
    return n;
  }
  // Closes the gate; the next fetch to start sets `started`.
  void Hold() {
    gate = base::Event();
    started = base::Event();
  }
  // Holds the fetches of `ptr` alone until `release` is set; the event given
  // back is set once one of them has started.
  base::Event HoldFetchesOf(const BlockPointer& ptr, base::Event release) {
    std::lock_guard lock(mu_);
    Held& held = holds_[ptr.ID];
    held.release = std::move(release);
    return held.started;
  }

  base::Event gate;
  base::Event started;

 private:
  base::Error fill(const BlockPointer& ptr, Block& block) {
    std::lock_guard lock(mu_);
    if (auto e = errors_.find(ptr.ID); e != errors_.end()) return e->second;
    auto it = blocks_.find(ptr.ID);
    if (it == blocks_.end()) return NoSuchBlockError(ptr.ID);
    if (typeid(block) == typeid(*it->second)) {
      block.Set(*it->second);
    } else {
      block.ToCommonBlock().Set(it->second->ToCommonBlock());
    }
    block.SetEncodedSize(100);
    return {};
  }

  struct Held {
    base::Event release;
    base::Event started;
  };

  std::mutex mu_;
  std::map<tarnblock::ID, Held> holds_;
  std::map<tarnblock::ID, std::shared_ptr<const Block>> blocks_;
  std::map<tarnblock::ID, base::Error> errors_;
  std::vector<tarnblock::ID> fetched_;
};

}  // namespace libtarn::testing
