// A registry on the fake local service, for tests that run the file system
// end to end with no service and no network: one of the built-in users is
// logged in, favorites live in memory, and crypto runs in the process.
#pragma once

#include <memory>
#include <string>

#include "libtarn/config/context.h"

namespace libtarn {
class ConfigLocal;
}

namespace libtarn::testing {

// An environment without a local service: local-user mode never reaches it,
// and asking for the service's socket fails.
class NoServiceEnvironment : public Context {
 public:
  base::Error ConfigureSocketInfo() override { return base::NewError("no local service in tests"); }
  std::string GetDataDir() const override { return ""; }
  std::string GetLogDir() const override { return ""; }
  std::string GetRunMode() const override { return "devel"; }
  ServiceSocket GetSocket(bool) override { return {}; }
  std::shared_ptr<rpc::LogFactory> NewRPCLogFactory() override { return nullptr; }
};

// The registry with the fake service, CryptoLocal and the VEVUV client for
// `user`, one of the ten built-in users (the program stops otherwise).
std::shared_ptr<ConfigLocal> MakeLocalConfig(const std::string& user);

}  // namespace libtarn::testing
