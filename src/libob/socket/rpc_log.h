// The per-connection trace logs of every framed-RPC transport of the program,
// written to the context's logger under the local RPC debug setting.
#pragma once

#include <memory>
#include <optional>

#include "libob/globals/global_context.h"
#include "logger/loggerf.h"
#include "rpc/log.h"

namespace libob {

// RPC log lines on one of the context's loggers.
class LoggerLogOutput : public rpc::LogOutput {
 public:
  explicit LoggerLogOutput(logger::Loggerf log) : log_(std::move(log)) {}
  void Debug(std::string_view format, std::span<const base::FormatArg> args) override;
  void Error(std::string_view format, std::span<const base::FormatArg> args) override;
  void Info(std::string_view format, std::span<const base::FormatArg> args) override;
  // The logger has no profile level; profile lines go out at debug level.
  void Profile(std::string_view format, std::span<const base::FormatArg> args) override;
  void Warning(std::string_view format, std::span<const base::FormatArg> args) override;

 private:
  logger::Loggerf log_;
};

class RPCLogFactory : public rpc::LogFactory, public Contextified {
 public:
  explicit RPCLogFactory(GlobalContext* g) : Contextified(g) {}
  // A SimpleLog on the context's unforwarded logger with the options of the
  // local RPC debug setting, which has logged the transport's start.
  std::shared_ptr<rpc::LogInterface> NewLog(const std::optional<base::NetAddr>& peer) override;
};

}  // namespace libob
