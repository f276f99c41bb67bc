// The socket to the local service: a named pipe whose name comes from the
// socket file setting, and the one cached RPC connection over it that the
// global context hands out (GetSocket), re-dialled when its transport drops.
// With an in-process loopback listener (MakeLoopbackServer) every new
// connection goes through the listener and the pipe is never touched.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"
#include "base/result.h"
#include "libob/globals/global_context.h"
#include "libob/socket/loopback.h"
#include "npipe/npipe.h"
#include "rpc/transport.h"

namespace libob {

// What the context's socket slot holds: where the service listens and how to
// reach it.
class ServiceSocket : public Socket {
 public:
  virtual base::Result<std::unique_ptr<npipe::PipeListener>> BindToSocket() = 0;
  virtual base::Result<std::shared_ptr<base::Conn>> DialSocket() = 0;
};

// The Windows socket: a named pipe.
class SocketInfo : public ServiceSocket, public Contextified {
 public:
  SocketInfo(GlobalContext* g, std::string bind_file, std::vector<std::string> dial_files)
      : Contextified(g), bind_file_(std::move(bind_file)), dial_files_(std::move(dial_files)) {}

  // Logs "Binding to pipe:%s" and creates the pipe's first instance.
  base::Result<std::unique_ptr<npipe::PipeListener>> BindToSocket() override;
  // The client end of the first dial name, waiting at most a second.
  base::Result<std::shared_ptr<base::Conn>> DialSocket() override;

  const std::string& GetBindFile() const { return bind_file_; }
  const std::vector<std::string>& GetDialFiles() const { return dial_files_; }

 private:
  std::string bind_file_;
  std::vector<std::string> dial_files_;
};

// The part of `path` that names its volume: a drive letter and its colon, or
// the server and share of a UNC path; empty when it has none.
std::string_view VolumeName(std::string_view path);

// "\\.\pipe\ruvizovur" followed by the socket file path without its volume name.
std::string PipeNameForSocketFile(std::string_view socket_file);

// The socket from the context's socket file setting; one dial name, the bind name.
base::Result<std::shared_ptr<Socket>> NewSocket(GlobalContext& g);

// The outcome of one connection attempt: the connection and its transport,
// or the attempt's error.
class SocketWrapper {
 public:
  std::shared_ptr<base::Conn> conn;
  std::shared_ptr<rpc::Transporter> xp;
  base::Error err;
};

struct SocketResult {
  std::shared_ptr<base::Conn> conn;
  std::shared_ptr<rpc::Transporter> xp;
  bool is_new = false;  // this very call dialled the pipe
  base::Error err;
};

// The cached connection, made anew when there is none or its transport has
// stopped. A failed attempt stays cached, and is answered again without
// dialling, unless `clear_error` drops it. The context's socket lock is held
// for the whole call, dial included.
SocketResult GetSocket(GlobalContext& g, bool clear_error);
// Drops the cached connection, then does what GetSocket does.
SocketResult ResetSocket(GlobalContext& g, bool clear_error);
// Drops the cached connection and closes its transport, which waits for the
// transport's read loop to end: at the program's end, since that loop runs on
// a shared pool and would block it on a read. A later GetSocket dials anew.
void CloseSocket(GlobalContext& g);
// Installs an in-process listener through which every new connection goes.
std::shared_ptr<LoopbackListener> MakeLoopbackServer(GlobalContext& g);
// Listens on the context's socket; fails in standalone mode, which has none.
base::Result<std::unique_ptr<npipe::PipeListener>> BindToSocket(GlobalContext& g);

// A transport over `conn` with the context's RPC trace logs, which sends the
// errors of served calls as protocol statuses.
std::shared_ptr<rpc::Transporter> NewTransportFromSocket(GlobalContext& g, std::shared_ptr<base::Conn> conn);

// The per-connection trace logs of the context's RPC connections.
std::shared_ptr<rpc::LogFactory> NewRPCLogFactory(GlobalContext& g);

}  // namespace libob
