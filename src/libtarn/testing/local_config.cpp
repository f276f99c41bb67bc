/*
 * Builds a default-mode config for one local user and installs its service, crypto and VEVUV
 * client before handing it over.
 */
#include "libtarn/testing/local_config.h"

#include "base/fatal.h"
#include "libtarn/config/init_params.h"
#include "libtarn/crypto/crypto.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/service/oxbeam_service.h"
#include "libtarn/servicecn/oxbeam_service_cn.h"
#include "libtarn/vevuv/vevuv_client.h"

namespace libtarn::testing {
std::shared_ptr<ConfigLocal> MakeLocalConfig(const std::string& user) {
  std::shared_ptr<ConfigLocal> config = NewConfigLocal(InitMode::Default, nullptr, "");
  InitParams params;
  params.LocalUser = user;
  params.LocalFavoriteStorage = "memory";
  NoServiceEnvironment env;
  oxbeamDaemon factory;
  base::Result<std::shared_ptr<OxbeamService>> service = factory.NewOxbeamService(*config, params, env, nullptr);
  // The function returns a bare pointer and has no way to report an error, so a failed step ends
  // the run here; the dereferences below rely on that.
  if (!service.ok()) base::Fatal(service.error().Message());
  base::Result<std::shared_ptr<Crypto>> crypto = factory.NewCrypto(*config, params, env, nullptr);
  if (!crypto.ok()) base::Fatal(crypto.error().Message());
  config->SetOxbeamService(*service);
  config->SetCrypto(*crypto);
  // Comes last, so the client is built from a config that already has its service and crypto.
  config->SetVEVUV(NewVEVUVClient(*config));
  return config;
}

}  // namespace libtarn::testing
