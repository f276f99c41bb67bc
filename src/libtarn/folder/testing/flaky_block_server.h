// The in-memory block server, refusing the next puts, or every read, or the
// reads of the blocks it held at some moment, while told to.
#pragma once

#include <functional>
#include <mutex>
#include <set>

#include "base/context.h"
#include "base/error.h"
#include "libtarn/bserver/bserver_memory.h"
#include "logger/single_context.h"
#include "tarnblock/hashed_bytes.h"

namespace libtarn::testing {

class FlakyBlockServer : public BlockServerMemory {
 public:
  FlakyBlockServer() : BlockServerMemory(logger::NewNull()) {}
  base::Error Put(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                  const tarnblock::Context& context, const base::Bytes& buf,
                  const tarncrypto::BlockCryptKeyServerHalf& serverHalf) override {
    if (base::Error err = refusal(id)) return err;
    return BlockServerMemory::Put(ctx, tlf, id, context, buf, serverHalf);
  }
  base::Error PutHashed(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::HashedBytes& block,
                        const tarnblock::Context& context,
                        const tarncrypto::BlockCryptKeyServerHalf& serverHalf) override {
    if (base::Error err = refusal(block.id())) return err;
    return BlockServerMemory::PutHashed(ctx, tlf, block, context, serverHalf);
  }
  base::Result<StoredBlock> Get(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                const tarnblock::Context& context) override {
    {
      std::lock_guard lock(mu_);
      if (getsFailWith_) return getsFailWith_;
      if (olderGetsFailWith_ && !putSinceArmed_.contains(id)) return olderGetsFailWith_;
    }
    return BlockServerMemory::Get(ctx, tlf, id, context);
  }
  // No error lets the reads through again.
  void FailGets(base::Error err) {
    std::lock_guard lock(mu_);
    getsFailWith_ = std::move(err);
  }
  // The reads of every block stored so far fail; blocks put from now on
  // read well. No error lets the reads through again.
  void FailGetsOfOlderBlocks(base::Error err) {
    std::lock_guard lock(mu_);
    olderGetsFailWith_ = std::move(err);
    putSinceArmed_.clear();
  }
  // Runs before each put; set only while no put runs.
  std::function<void()> beforePut;
  void FailNext(int n, base::Error err) {
    std::lock_guard lock(mu_);
    failures_ = n;
    failWith_ = std::move(err);
  }

 private:
  // What a put of id meets first: the hook, then a refusal while told to.
  base::Error refusal(const tarnblock::ID& id) {
    if (beforePut) beforePut();
    std::lock_guard lock(mu_);
    if (failures_ > 0) {
      --failures_;
      return failWith_;
    }
    if (olderGetsFailWith_) putSinceArmed_.insert(id);
    return {};
  }

  std::mutex mu_;
  int failures_ = 0;
  base::Error failWith_;
  base::Error getsFailWith_;
  base::Error olderGetsFailWith_;
  std::set<tarnblock::ID> putSinceArmed_;
};

}  // namespace libtarn::testing
