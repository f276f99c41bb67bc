#include "env/context.h"

#include <map>
#include <mutex>

#include "libob/socket/rpc_log.h"
#include "libob/socket/socket.h"
#include "libob/startup/client_library.h"
#include "libob/startup/client_makers.h"

namespace env {
namespace {

// Each global context is started once, by the first caller; the others wait
// on its flag and get the same outcome.
struct Start {
  std::once_flag once;
  base::Error err;  // set under `once`
};

Start& StartFor(libob::GlobalContext* g) {
  static std::mutex* mu = new std::mutex;
  static auto* starts = new std::map<libob::GlobalContext*, std::unique_ptr<Start>>;
  std::lock_guard lock(*mu);
  auto& start = (*starts)[g];
  if (!start) start = std::make_unique<Start>();
  return *start;
}

}  // namespace

base::Error Context::ConfigureSocketInfo() { return g_->ConfigureSocketInfo(); }

std::string Context::GetDataDir() const { return g_->GetEnv().GetDataDir(); }

std::string Context::GetLogDir() const { return g_->GetEnv().GetLogDir(); }

std::string Context::GetRunMode() const { return g_->GetRunMode(); }

libtarn::ServiceSocket Context::GetSocket(bool clearError) {
  libob::SocketResult s = libob::GetSocket(*g_, clearError);
  return {std::move(s.conn), std::move(s.xp), s.is_new, std::move(s.err)};
}

std::shared_ptr<rpc::LogFactory> Context::NewRPCLogFactory() { return std::make_shared<libob::RPCLogFactory>(g_); }

ServiceSocketScope::~ServiceSocketScope() { libob::CloseSocket(libob::G()); }

base::Result<std::shared_ptr<Context>> NewContextFor(libob::GlobalContext* g, const libob::ComponentMakers& makers) {
  Start& start = StartFor(g);
  std::call_once(start.once, [g, &start, &makers] { start.err = libob::StartClientLibrary(*g, makers); });
  if (start.err) return start.err;
  return std::make_shared<Context>(g);
}

base::Result<std::shared_ptr<Context>> NewContext() { return NewContextFor(&libob::G(), libob::ClientLibraryMakers()); }

}  // namespace env
