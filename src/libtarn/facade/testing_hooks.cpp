/*
 * Lets test controls reach through the facade into one folder's engine. The four hooks that take a
 * Config go through withEngine, which checks the facade's concrete type, finds the engine and runs
 * a lambda on it. The rekey hook takes the facade directly and turns two event listeners into one
 * blocking wait.
 */
#include "libtarn/facade/testing_hooks.h"

#include <memory>
#include <mutex>

#include "libtarn/config/config.h"
#include "libtarn/facade/engine_calls.h"
#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/rekey/rekey_events.h"

namespace libtarn {
namespace {

base::Result<TARNOpsStandard*> standardFacade(Config& config) {
  // The cast gives null for another kind of TARNOps and for a null facade alike, so both end in
  // the error below.
  auto* tarnOps = dynamic_cast<TARNOpsStandard*>(config.TARNOps().get());
  if (tarnOps == nullptr) return base::NewError("Unexpected TARNOps type");
  return tarnOps;
}

// Runs `call` with the facade's engine calls and the engine of `fb`.
template <typename Call>
auto withEngine(Config& config, const FolderBranch& fb, Call call) -> decltype(call(
    std::declval<const engineCalls&>(), std::declval<folderBranchOps&>())) {
  base::Result<TARNOpsStandard*> tarnOps = standardFacade(config);
  // The return type is that of `call`, so each lambda must return a type that an error converts
  // to.
  if (!tarnOps.ok()) return tarnOps.error();
  // The config keeps the facade alive while the hook runs.
  std::shared_ptr<TARNOps> keep = config.TARNOps();
  base::Result<std::shared_ptr<folderBranchOps>> fbo = tarnOps.value()->getOpsNoAdd(base::Context::Background(), fb);
  if (!fbo.ok()) return fbo.error();
  // `fbo` holds the engine only until `call` returns, so a lambda must not keep the reference.
  return call(tarnOps.value()->engine(), **fbo);
}

}  // namespace

base::Result<base::Event> DisableUpdatesForTesting(Config& config, const FolderBranch& fb) {
  // The return type is spelled out because the two returns, an error and an event, would deduce
  // different types.
  return withEngine(config, fb, [](const engineCalls& engine, folderBranchOps& fbo) -> base::Result<base::Event> {
    base::Event resume;
    if (base::Error err = engine.pauseUpdates(fbo, resume)) return err;
    return resume;
  });
}

base::Error DisableCRForTesting(Config& config, const FolderBranch& fb) {
  return withEngine(config, fb, [](const engineCalls& engine, folderBranchOps& fbo) { return engine.pauseCR(fbo); });
}

base::Error RestartCRForTesting(const base::Context& ctx, Config& config, const FolderBranch& fb) {
  return withEngine(config, fb,
                    [&ctx](const engineCalls& engine, folderBranchOps& fbo) { return engine.restartCR(ctx, fbo); });
}

base::Error ForceQuotaReclamationForTesting(Config& config, const FolderBranch& fb) {
  return withEngine(config, fb, [](const engineCalls& engine, folderBranchOps& fbo) {
    return engine.forceQuotaReclamation(fbo);
  });
}

base::Result<RekeyResult> RequestRekeyAndWaitForOneFinishEvent(const base::Context& ctx, TARNOps& ops,
                                                                const tlf::ID& id) {
  auto* standard = dynamic_cast<TARNOpsStandard*>(&ops);
  if (standard == nullptr) return base::NewError("Unexpected TARNOps type");
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> fbo, standard->getOpsNoAdd(ctx, FolderBranch{id, ""}));
  const std::shared_ptr<RekeyFSM> fsm = fbo->rekeyFSM();

  // The listeners may fire after this call gave up: they write only here.
  struct outcome {
    std::mutex mu;
    RekeyResult res;
    base::Error err;
    base::Event done;
  };
  auto got = std::make_shared<outcome>();
  // Both listeners go in before the request is sent, so that a rekey that finishes at once is not
  // missed.
  fsm->listenOnEvent(
      rekeyEventType::rekeyFinishedEvent,
      [got](const RekeyEvent& e) {
        std::lock_guard lock(got->mu);
        got->res = e.finished->result;
        got->err = e.finished->err;
        got->done.Set();
      },
      false);
  // A machine that shuts down first finishes no rekey.
  fsm->listenOnEvent(
      rekeyEventType::rekeyShutdownEvent,
      [got](const RekeyEvent&) {
        std::lock_guard lock(got->mu);
        // A rekey that finished first has stored its outcome, which the shutdown must not
        // overwrite.
        if (got->done.IsSet()) return;
        got->err = base::NewError("the rekey state machine shut down before a rekey finished");
        got->done.Set();
      },
      false);
  fsm->Event(newRekeyRequestEventFrom(ctx));
  // When `ctx` ends first, its error is returned and the listeners still hold their own shares of
  // `got`.
  TARN_RETURN_IF_ERROR(got->done.Wait(ctx));
  std::lock_guard lock(got->mu);
  // A finished rekey can carry a result along with its error, so the caller gets both.
  if (got->err) return base::Result<RekeyResult>(got->res, got->err);
  return got->res;
}

}  // namespace libtarn
