#include "env/context.h"

#include <map>
#include <mutex>

#include "libob/socket/rpc_log.h"
#include "libob/socket/socket.h"
#include "libob/startup/client_library.h"

namespace env {
namespace {

// Each global context is initialised once, by the first caller; the others
// wait on its flag.
std::once_flag& OnceFor(libob::GlobalContext* g) {
  static std::mutex* mu = new std::mutex;
  static auto* flags = new std::map<libob::GlobalContext*, std::unique_ptr<std::once_flag>>;
  std::lock_guard lock(*mu);
  auto& flag = (*flags)[g];
  if (!flag) flag = std::make_unique<std::once_flag>();
  return *flag;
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

std::shared_ptr<Context> NewContextFor(libob::GlobalContext* g) {
  std::call_once(OnceFor(g), [g] { libob::StartClientLibrary(*g); });
  return std::make_shared<Context>(g);
}

std::shared_ptr<Context> NewContext() { return NewContextFor(&libob::G()); }

}  // namespace env
