// OxbeamServiceCn: the factory of the service link, called once by start-up.
// oxbeamDaemon, the factory in use, gives the in-process fake service and the
// in-memory crypto in local-user mode, otherwise the clients of the local
// service over its named pipe.
#pragma once

#include <memory>

#include "base/result.h"

namespace logger {
class Logger;
}

namespace libtarn {

class Config;
class Context;
class Crypto;
class OxbeamService;
struct InitParams;

class OxbeamServiceCn {
 public:
  virtual ~OxbeamServiceCn() = default;
  virtual base::Result<std::shared_ptr<Crypto>> NewCrypto(Config& config, const InitParams& params, Context& ctx,
                                                          std::shared_ptr<logger::Logger> log) = 0;
  virtual base::Result<std::shared_ptr<OxbeamService>> NewOxbeamService(Config& config, const InitParams& params,
                                                                        Context& ctx,
                                                                        std::shared_ptr<logger::Logger> log) = 0;
};

class oxbeamDaemon : public OxbeamServiceCn {
 public:
  // The local user's CryptoLocal; its name is not checked here.
  base::Result<std::shared_ptr<Crypto>> NewCrypto(Config& config, const InitParams& params, Context& ctx,
                                                  std::shared_ptr<logger::Logger> log) override;
  // Fails with "user %s not in list %v" for a local user outside the
  // built-in ten, and with the favorites-storage error for a storage other
  // than "memory" or "dir:" and a path.
  base::Result<std::shared_ptr<OxbeamService>> NewOxbeamService(Config& config, const InitParams& params,
                                                                Context& ctx,
                                                                std::shared_ptr<logger::Logger> log) override;
};

}  // namespace libtarn
