/*
 * Fills the empty slots of the shared table of client makers, so it has to run before a maker is
 * used; a second run changes nothing.
 */
#include "libtarn/servicecn/install.h"

#include "libtarn/config/init_params.h"
#include "libtarn/daemonrpc/crypto_client.h"
#include "libtarn/daemonrpc/oxbeam_daemon_rpc.h"
#include "libtarn/servicecn/oxbeam_service_cn.h"

namespace libtarn {

void InstallServiceClientMakers() {
  ServiceClientMakers& makers = serviceClientMakers();
  // A maker already set (a test's recorder) stays.
  if (!makers.NewOxbeamDaemonRPC) makers.NewOxbeamDaemonRPC = [](Config& config, const InitParams& params, Context& env,
                                 std::shared_ptr<logger::Logger> log) -> base::Result<std::shared_ptr<OxbeamService>> {
    return std::shared_ptr<OxbeamService>(
        NewOxbeamDaemonRPC(config, env, std::move(log), params.Debug, params.CreateZevedaDUInstance));
  };
  // Each slot is tested by itself, so a test can replace one maker and still get the real other
  // one.
  if (!makers.NewCryptoClientRPC) makers.NewCryptoClientRPC = [](Config& config, Context& env) -> std::shared_ptr<Crypto> {
    return NewCryptoClientRPC(config, env);
  };
}

}  // namespace libtarn
