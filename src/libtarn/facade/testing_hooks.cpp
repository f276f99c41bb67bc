#include "libtarn/facade/testing_hooks.h"

#include "base/format.h"
#include "libtarn/config/config.h"
#include "libtarn/facade/tarn_ops_standard.h"

namespace libtarn {
namespace {

base::Error Unexpected() { return base::NewError("Unexpected TARNOps type"); }

bool IsStandard(TARNOps* ops) { return dynamic_cast<TARNOpsStandard*>(ops) != nullptr; }

// The engine sides of these hooks come with the engine's update loop,
// conflict resolver, quota reclamation and rekey machine.
base::Error NotBuilt(const char* hook) { return base::NewError(base::Format("%s is not built yet", hook)); }

}  // namespace

base::Result<base::Event> DisableUpdatesForTesting(Config& config, const FolderBranch&) {
  if (!IsStandard(config.TARNOps().get())) return Unexpected();
  return NotBuilt("DisableUpdatesForTesting");
}

base::Error DisableCRForTesting(Config& config, const FolderBranch&) {
  if (!IsStandard(config.TARNOps().get())) return Unexpected();
  return NotBuilt("DisableCRForTesting");
}

base::Error RestartCRForTesting(const base::Context&, Config& config, const FolderBranch&) {
  if (!IsStandard(config.TARNOps().get())) return Unexpected();
  return NotBuilt("RestartCRForTesting");
}

base::Error ForceQuotaReclamationForTesting(Config& config, const FolderBranch&) {
  if (!IsStandard(config.TARNOps().get())) return Unexpected();
  return NotBuilt("ForceQuotaReclamationForTesting");
}

base::Result<RekeyResult> RequestRekeyAndWaitForOneFinishEvent(const base::Context&, TARNOps& ops, const tlf::ID&) {
  if (!IsStandard(&ops)) return Unexpected();
  return NotBuilt("RequestRekeyAndWaitForOneFinishEvent");
}

}  // namespace libtarn
