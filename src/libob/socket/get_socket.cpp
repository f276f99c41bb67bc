// The cached connection to the local service.
#include <mutex>

#include "libob/rpc_exim/rpc_errors.h"
#include "libob/socket/rpc_log.h"
#include "libob/socket/socket.h"

namespace libob {
namespace {

// One connection attempt: through the loopback listener when there is one,
// else over the pipe. `is_new` tells a dialled pipe.
std::shared_ptr<SocketWrapper> MakeWrapperLocked(GlobalContext& g, bool* is_new) {
  auto wrapper = std::make_shared<SocketWrapper>();
  // This error stands unless a branch below replaces it: there is no loopback listener, and the
  // socket slot is empty or holds something that isn't a ServiceSocket, so the cast gives null.
  base::Result<std::shared_ptr<base::Conn>> conn = base::NewError("Cannot get socket in standalone mode");
  if (std::shared_ptr<LoopbackListener> loopback = g.GetLoopbackListener()) {
    conn = loopback->Dial();
  } else if (auto socket = std::dynamic_pointer_cast<ServiceSocket>(g.GetSocketInfo())) {
    // is_new is set below before the outcome is looked at, so a failed dial reports it too; a
    // loopback dial leaves it false.
    conn = socket->DialSocket();
    g.GetLog()->Debug("| DialSocket -> %s", ErrToOk(conn.error()));
    *is_new = true;
  }
  // The failure goes into the wrapper, with conn and xp left null, so that the caller can cache it
  // like a connection.
  if (!conn.ok()) {
    wrapper->err = conn.error();
    return wrapper;
  }
  wrapper->conn = *conn;
  wrapper->xp = NewTransportFromSocket(g, wrapper->conn);
  return wrapper;
}

// The caller must hold SocketWrapperMu. A wrapper cached from a failed attempt has no xp, so it
// matches neither test for a new connection and its error is handed out again.
SocketResult GetSocketLocked(GlobalContext& g, bool clear_error) {
  SocketResult result;
  std::shared_ptr<SocketWrapper> wrapper = g.GetSocketWrapperLocked();
  bool need_new = false;
  if (!wrapper) {
    g.GetLog()->Debug("| empty socket wrapper; need a new one");
    need_new = true;
  } else if (wrapper->xp && !wrapper->xp->IsConnected()) {
    g.GetLog()->Debug("| rpc transport isn't connected, reconnecting...");
    need_new = true;
  }
  if (need_new) {
    wrapper = MakeWrapperLocked(g, &result.is_new);
    g.SetSocketWrapperLocked(wrapper);
  }
  // This empties the cache slot but not the local wrapper, so the caller still gets the error and
  // the next call dials again.
  if (wrapper->err && clear_error) g.SetSocketWrapperLocked(nullptr);
  result.conn = wrapper->conn;
  result.xp = wrapper->xp;
  result.err = wrapper->err;
  return result;
}

}  // namespace

SocketResult GetSocket(GlobalContext& g, bool clear_error) {
  base::Error err;
  TraceExit trace = g.Trace("GetSocket", &err);
  std::unique_lock lock(g.SocketWrapperMu());
  SocketResult result = GetSocketLocked(g, clear_error);
  err = result.err;
  return result;
}

SocketResult ResetSocket(GlobalContext& g, bool clear_error) {
  {
    // The lock is released before GetSocket takes it again. Another thread may connect in between,
    // and this call then returns that connection.
    std::unique_lock lock(g.SocketWrapperMu());
    g.SetSocketWrapperLocked(nullptr);
  }
  return GetSocket(g, clear_error);
}

void CloseSocket(GlobalContext& g) {
  std::shared_ptr<SocketWrapper> wrapper;
  {
    // Not held while closing: a served call may ask for the socket meanwhile.
    std::unique_lock lock(g.SocketWrapperMu());
    wrapper = g.GetSocketWrapperLocked();
    g.SetSocketWrapperLocked(nullptr);
  }
  // A wrapper left by a failed attempt has no transport to close.
  if (wrapper && wrapper->xp) wrapper->xp->Close();
}

std::shared_ptr<LoopbackListener> MakeLoopbackServer(GlobalContext& g) {
  // MakeWrapperLocked reads the listener under this same lock. A connection that is already cached
  // stays in use until it drops or is reset.
  std::unique_lock lock(g.SocketWrapperMu());
  auto listener = std::make_shared<LoopbackListener>();
  g.SetLoopbackListener(listener);
  return listener;
}

base::Result<std::unique_ptr<npipe::PipeListener>> BindToSocket(GlobalContext& g) {
  // Unlike dialling, binding takes no account of a loopback listener.
  auto socket = std::dynamic_pointer_cast<ServiceSocket>(g.GetSocketInfo());
  if (!socket) return base::NewError("Cannot get socket in standalone mode");
  return socket->BindToSocket();
}

std::shared_ptr<rpc::Transporter> NewTransportFromSocket(GlobalContext& g, std::shared_ptr<base::Conn> conn) {
  return rpc::NewTransport(std::move(conn), std::make_shared<RPCLogFactory>(&g), WrapError);
}

std::shared_ptr<rpc::LogFactory> NewRPCLogFactory(GlobalContext& g) { return std::make_shared<RPCLogFactory>(&g); }

}  // namespace libob
