// env::Context: the file system's view of the client library's environment,
// over the process-wide global context.
#pragma once

#include <memory>
#include <string>

#include "libob/globals/components.h"
#include "libob/globals/global_context.h"
#include "libtarn/config/context.h"

namespace env {

class Context : public libtarn::Context {
 public:
  explicit Context(libob::GlobalContext* g) : g_(g) {}

  base::Error ConfigureSocketInfo() override;
  std::string GetDataDir() const override;
  std::string GetLogDir() const override;
  std::string GetRunMode() const override;
  libtarn::ServiceSocket GetSocket(bool clearError) override;
  std::shared_ptr<rpc::LogFactory> NewRPCLogFactory() override;

 private:
  libob::GlobalContext* g_;
};

// Held by main within its shared pools' scope: as main returns it closes the
// connection to the local service that libob::G() keeps (libob::CloseSocket),
// whose read loop runs on a shared pool and would still block it on a read
// when the pools end.
class ServiceSocketScope {
 public:
  ServiceSocketScope() = default;
  ~ServiceSocketScope();
  ServiceSocketScope(const ServiceSocketScope&) = delete;
  ServiceSocketScope& operator=(const ServiceSocketScope&) = delete;
};

// A Context over libob::G(). The first call in the process also starts the
// client library on it (libob::StartClientLibrary); calls that come meanwhile
// wait for it. Every call fails with the start's error when it failed.
base::Result<std::shared_ptr<Context>> NewContext();
// The same over another global context, started from the given makers by the
// first call for it in the process (for tests).
base::Result<std::shared_ptr<Context>> NewContextFor(libob::GlobalContext* g, const libob::ComponentMakers& makers);

}  // namespace env
