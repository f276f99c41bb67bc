#include "libtarn/facade/testing_hooks.h"

#include "base/format.h"
#include "libtarn/config/config.h"
#include "libtarn/facade/engine_calls.h"
#include "libtarn/facade/tarn_ops_standard.h"

namespace libtarn {
namespace {

base::Result<TARNOpsStandard*> standardFacade(Config& config) {
  auto* tarnOps = dynamic_cast<TARNOpsStandard*>(config.TARNOps().get());
  if (tarnOps == nullptr) return base::NewError("Unexpected TARNOps type");
  return tarnOps;
}

// Runs `call` with the facade's engine calls and the engine of `fb`.
template <typename Call>
auto withEngine(Config& config, const FolderBranch& fb, Call call) -> decltype(call(
    std::declval<const engineCalls&>(), std::declval<folderBranchOps&>())) {
  base::Result<TARNOpsStandard*> tarnOps = standardFacade(config);
  if (!tarnOps.ok()) return tarnOps.error();
  // The config keeps the facade alive while the hook runs.
  std::shared_ptr<TARNOps> keep = config.TARNOps();
  std::shared_ptr<folderBranchOps> fbo = tarnOps.value()->getOpsNoAdd(base::Context::Background(), fb);
  return call(tarnOps.value()->engine(), *fbo);
}

}  // namespace

base::Result<base::Event> DisableUpdatesForTesting(Config& config, const FolderBranch& fb) {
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

base::Result<RekeyResult> RequestRekeyAndWaitForOneFinishEvent(const base::Context&, TARNOps& ops, const tlf::ID&) {
  if (dynamic_cast<TARNOpsStandard*>(&ops) == nullptr) return base::NewError("Unexpected TARNOps type");
  // The rekey machine's request and finish events come with its own work.
  return notBuiltError("RequestRekeyAndWaitForOneFinishEvent");
}

}  // namespace libtarn
