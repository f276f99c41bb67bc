/*
 * Hands an RPC connection the environment's shared pipe and builds that connection. A dialled
 * transport is first staged by Dial and becomes the current one in Finalize; IsConnected looks
 * only at the current one, so a dial not yet finalized does not count.
 */
#include "libtarn/daemonrpc/shared_connection.h"

#include "base/clock.h"
#include "libob/rpc_exim/rpc_errors.h"
#include "libtarn/config/config.h"
#include "libtarn/config/context.h"
#include "libtarn/remote/remote_connection.h"
#include "rpc/transport.h"

namespace libtarn {
namespace {

constexpr base::Duration kReconnectWait = base::kSecond * 2;

}  // namespace

base::Result<std::shared_ptr<rpc::Transporter>> SharedOxbeamTransport::Dial(const base::Context&) {
  // Fetched before the mutex is taken, so a slow dial does not hold up IsConnected or Finalize.
  ServiceSocket socket = obCtx_.GetSocket(true);
  if (socket.err) return socket.err;
  // Without this check, a socket with neither error nor transport would pass as a successful dial
  // with a null transport.
  if (!socket.xp) return base::NewError("the local service gave no transport");
  std::lock_guard lock(mutex_);
  stagedTransport_ = socket.xp;
  return socket.xp;
}

void SharedOxbeamTransport::Finalize() {
  std::lock_guard lock(mutex_);
  // Each Finalize needs its own Dial before it: a second one in a row would move a null pointer
  // in, and IsConnected would answer false.
  transport_ = std::move(stagedTransport_);
  stagedTransport_.reset();
}

bool SharedOxbeamTransport::IsConnected() {
  std::lock_guard lock(mutex_);
  return transport_ && transport_->IsConnected();
}

std::shared_ptr<rpc::Connection> NewSharedOxbeamConnection(Context& obCtx, Config& config,
                                                           std::shared_ptr<rpc::ConnectionHandler> handler) {
  std::shared_ptr<base::Clock> clock = config.Clock();
  rpc::ConnectionOpts opts = remoteConnectionOpts(kReconnectWait, *clock);
  // The connection waits on the registry's clock: its options keep it.
  opts.ReconnectBackoff = [clock, reconnect = std::move(opts.ReconnectBackoff)] { return reconnect(); };
  return rpc::NewConnectionWithTransport(std::move(handler), std::make_shared<SharedOxbeamTransport>(obCtx),
                                         std::make_shared<libob::ErrorUnwrapper>(),
                                         loggerLogOutput(config.MakeLogger("")), std::move(opts));
}

}  // namespace libtarn
