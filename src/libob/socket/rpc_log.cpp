/*
 * Turns the RPC layer's log calls into lines on the context's loggers. The factory makes one log
 * for each connection, and that log writes through a LoggerLogOutput, which renders the message
 * and passes it on at the matching level.
 */
#include "libob/socket/rpc_log.h"

namespace libob {
namespace {

std::string Line(std::string_view format, std::span<const base::FormatArg> args) {
  std::string line;
  base::AppendFormatArgs(line, format, args);
  return line;
}

}  // namespace

void LoggerLogOutput::Debug(std::string_view format, std::span<const base::FormatArg> args) {
  // The rendered line goes in as an argument, not as the format, so a percent sign in it isn't
  // interpreted a second time.
  log_.Debugf("%s", Line(format, args));
}
void LoggerLogOutput::Error(std::string_view format, std::span<const base::FormatArg> args) {
  log_.Errorf("%s", Line(format, args));
}
void LoggerLogOutput::Info(std::string_view format, std::span<const base::FormatArg> args) {
  log_.Infof("%s", Line(format, args));
}
void LoggerLogOutput::Profile(std::string_view format, std::span<const base::FormatArg> args) {
  log_.Debugf("%s", Line(format, args));
}
void LoggerLogOutput::Warning(std::string_view format, std::span<const base::FormatArg> args) {
  log_.Warningf("%s", Line(format, args));
}

std::shared_ptr<rpc::LogInterface> RPCLogFactory::NewLog(const std::optional<base::NetAddr>& peer) {
  // The options get an output on the context's ordinary logger, while the log's own lines go to
  // the unforwarded one.
  LoggerLogOutput warnings(G().GetLogf());
  std::shared_ptr<rpc::StandardLogOptions> opts =
      rpc::NewStandardLogOptions(G().GetEnv().GetLocalRPCDebug(), warnings);
  auto log = std::make_shared<rpc::SimpleLog>(peer, std::make_shared<LoggerLogOutput>(G().GetUnforwardedLogger()),
                                              opts, G().Clock());
  log->TransportStart();
  return log;
}

}  // namespace libob
