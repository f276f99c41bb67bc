// A local block server that forwards every call to another one, except that
// a test's fault hook may fail a block put, or a new reference, before it
// arrives. The checker's test hook reaches the inner server's references.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "libtarn/bserver/block_server.h"

namespace libtarn::testing {

// Runs the installed hook ahead of Put, PutAgain and AddBlockReference, and hands the hook's error
// back in place of the inner server's answer. Reads, quota queries, archiving, removal and
// shutdown go straight to the inner server, so a test can still inspect and tidy up while puts are
// failing. The hook is the one piece of state that changes, and mu_ guards it.
class FaultyBlockServer : public blockServerLocal {
 public:
  // Called before each put and each new reference; an error fails the call
  // unforwarded.
  using FaultHook = std::function<base::Error(const base::Context&)>;

  // The forwarding methods dereference inner without a test, so it must not be null.
  explicit FaultyBlockServer(std::shared_ptr<blockServerLocal> inner) : inner_(std::move(inner)) {}

  // An empty hook turns faults off again. A call that has already copied the previous hook may
  // still run it after this returns, so whatever that hook refers to must outlive the calls in
  // flight.
  void SetFault(FaultHook hook) {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
  }

  base::Error AddBlockReference(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                const tarnblock::Context& context) override {
    if (base::Error err = Fault(ctx)) return err;
    return inner_->AddBlockReference(ctx, tlf, id, context);
  }
  base::Error ArchiveBlockReferences(const base::Context& ctx, const tlf::ID& tlf,
                                     const tarnblock::ContextMap& contexts) override {
    return inner_->ArchiveBlockReferences(ctx, tlf, contexts);
  }
  base::Result<StoredBlock> Get(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                const tarnblock::Context& context) override {
    return inner_->Get(ctx, tlf, id, context);
  }
  base::Result<tarnblock::QuotaInfo> GetTeamQuotaInfo(const base::Context& ctx, const oxbeam1::TeamID& tid) override {
    return inner_->GetTeamQuotaInfo(ctx, tid);
  }
  base::Result<tarnblock::QuotaInfo> GetUserQuotaInfo(const base::Context& ctx) override {
    return inner_->GetUserQuotaInfo(ctx);
  }
  base::Result<bool> IsUnflushed(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id) override {
    return inner_->IsUnflushed(ctx, tlf, id);
  }
  base::Error Put(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                  const tarnblock::Context& context, const base::Bytes& buf,
                  const tarncrypto::BlockCryptKeyServerHalf& serverHalf) override {
    if (base::Error err = Fault(ctx)) return err;
    return inner_->Put(ctx, tlf, id, context, buf, serverHalf);
  }
  base::Error PutAgain(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                       const tarnblock::Context& context, const base::Bytes& buf,
                       const tarncrypto::BlockCryptKeyServerHalf& serverHalf) override {
    // A repeated put runs the hook afresh, and the hook sees only the context. One that counts its
    // calls therefore reaches three after a Put, a PutAgain and an AddBlockReference.
    if (base::Error err = Fault(ctx)) return err;
    return inner_->PutAgain(ctx, tlf, id, context, buf, serverHalf);
  }
  void RefreshAuthToken(const base::Context& ctx) override { inner_->RefreshAuthToken(ctx); }
  base::Result<std::map<tarnblock::ID, int>> RemoveBlockReferences(const base::Context& ctx, const tlf::ID& tlf,
                                                                   const tarnblock::ContextMap& contexts) override {
    return inner_->RemoveBlockReferences(ctx, tlf, contexts);
  }
  void Shutdown(const base::Context& ctx) override { inner_->Shutdown(ctx); }
  base::Result<std::map<tarnblock::ID, blockRefMap>> getAllRefsForTest(const base::Context& ctx,
                                                                       const tlf::ID& tlf) override {
    return inner_->getAllRefsForTest(ctx, tlf);
  }

 private:
  // Copies the hook under the lock and runs the copy outside it, so that a hook may block or call
  // SetFault without deadlocking on mu_. Concurrent puts can run the hook at the same time, so it
  // must guard its own state.
  base::Error Fault(const base::Context& ctx) {
    FaultHook hook;
    {
      std::lock_guard lock(mu_);
      hook = hook_;
    }
    // Calling an empty std::function throws, so no hook has to mean success here.
    return hook ? hook(ctx) : base::Error();
  }

  const std::shared_ptr<blockServerLocal> inner_;
  std::mutex mu_;
  FaultHook hook_;  // under mu_
};

}  // namespace libtarn::testing
