// Context: what the file system reads of the client library's environment:
// its folders, its run mode and the connection to the local service. The
// package env implements it over the client library's global context; tests
// give their own.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace base {
class Conn;
}
namespace rpc {
class LogFactory;
class Transporter;
}  // namespace rpc

namespace libtarn {

// The connection to the local service as GetSocket gives it.
struct ServiceSocket {
  std::shared_ptr<base::Conn> conn;
  std::shared_ptr<rpc::Transporter> xp;
  // This very call made the connection.
  bool isNew = false;
  base::Error err;
};

class Context {
 public:
  virtual ~Context() = default;
  // Prepares what reaching the local service's socket needs.
  virtual base::Error ConfigureSocketInfo() = 0;
  virtual std::string GetDataDir() const = 0;
  virtual std::string GetLogDir() const = 0;
  // "devel", "staging" or "prod".
  virtual std::string GetRunMode() const = 0;
  // The connection to the local service; `clearError` drops a remembered
  // failure first.
  virtual ServiceSocket GetSocket(bool clearError) = 0;
  virtual std::shared_ptr<rpc::LogFactory> NewRPCLogFactory() = 0;
};

}  // namespace libtarn
