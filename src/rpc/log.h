// Trace logging of transports: which events are written (LogOptions), where
// the lines go (LogOutput), and the per-connection trace log (LogInterface)
// that a LogFactory makes.
//
// Arguments and results appear only where the options ask for them, and
// fields registered as secret never do (see render.h).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/conn.h"
#include "base/error.h"
#include "base/format.h"
#include "codec/type_ops.h"

namespace rpc {

// Where lines go. Each call writes one whole line: `format` filled with `args`.
class LogOutput {
 public:
  virtual ~LogOutput() = default;
  virtual void Debug(std::string_view format, std::span<const base::FormatArg> args) = 0;
  virtual void Error(std::string_view format, std::span<const base::FormatArg> args) = 0;
  virtual void Info(std::string_view format, std::span<const base::FormatArg> args) = 0;
  virtual void Profile(std::string_view format, std::span<const base::FormatArg> args) = 0;
  virtual void Warning(std::string_view format, std::span<const base::FormatArg> args) = 0;
};

using LogLevel = void (LogOutput::*)(std::string_view format, std::span<const base::FormatArg> args);

// Writes a line at `level` (&LogOutput::Debug, ...) with the arguments listed in place.
template <typename... Args>
void Logf(LogOutput& out, LogLevel level, std::string_view format, const Args&... args) {
  const std::array<base::FormatArg, sizeof...(Args)> list{base::FormatArg(args)...};
  (out.*level)(format, list);
}

// Writes "[L] message\n" to standard error, L being I, E, D, W or P.
class SimpleLogOutput : public LogOutput {
 public:
  void Debug(std::string_view format, std::span<const base::FormatArg> args) override;
  void Error(std::string_view format, std::span<const base::FormatArg> args) override;
  void Info(std::string_view format, std::span<const base::FormatArg> args) override;
  void Profile(std::string_view format, std::span<const base::FormatArg> args) override;
  void Warning(std::string_view format, std::span<const base::FormatArg> args) override;
};

class LogOptions {
 public:
  virtual ~LogOptions() = default;
  virtual bool ClientTrace() const = 0;
  virtual bool Profile() const = 0;
  virtual bool ServerTrace() const = 0;
  virtual bool ShowAddress() const = 0;
  virtual bool ShowArg() const = 0;
  virtual bool ShowResult() const = 0;
  virtual bool TransportStart() const = 0;
};

// Every option on.
class SimpleLogOptions : public LogOptions {
 public:
  bool ClientTrace() const override { return true; }
  bool Profile() const override { return true; }
  bool ServerTrace() const override { return true; }
  bool ShowAddress() const override { return true; }
  bool ShowArg() const override { return true; }
  bool ShowResult() const override { return true; }
  bool TransportStart() const override { return true; }
};

// Options from letters: "A" no address, "c" client trace, "i" connection
// info, "p" profile, "s" server trace, "v" arguments and results.
class StandardLogOptions : public LogOptions {
 public:
  bool ClientTrace() const override { return clientTrace; }
  bool Profile() const override { return profile; }
  bool ServerTrace() const override { return serverTrace; }
  bool ShowAddress() const override { return !noAddress; }
  bool ShowArg() const override { return verboseTrace; }
  bool ShowResult() const override { return verboseTrace; }
  bool TransportStart() const override { return connectionInfo; }

  bool clientTrace = false;
  bool serverTrace = false;
  bool profile = false;
  bool verboseTrace = false;
  bool connectionInfo = false;
  bool noAddress = false;
};

// Reads each UTF-8 character of `letters`; others are reported as
// "Unknown logging flag: %c" on `output` and skipped.
std::shared_ptr<StandardLogOptions> NewStandardLogOptions(std::string_view letters, LogOutput& output);

class Profiler {
 public:
  virtual ~Profiler() = default;
  virtual void Stop() = 0;
};

class LogInterface {
 public:
  virtual ~LogInterface() = default;
  virtual void ClientCall(int32_t seqno, std::string_view method, codec::ValueRef arg) = 0;
  virtual void ClientCancel(int32_t seqno, std::string_view method, const base::Error& err) = 0;
  virtual void ClientNotify(std::string_view method, codec::ValueRef arg) = 0;
  virtual void ClientReply(int32_t seqno, std::string_view method, const base::Error& err,
                           codec::ValueRef res) = 0;
  virtual void Info(const std::string& message) = 0;
  virtual void ServerCall(int32_t seqno, std::string_view method, const base::Error& err,
                          codec::ValueRef arg) = 0;
  virtual void ServerCancelCall(int32_t seqno, std::string_view method) = 0;
  virtual void ServerNotifyCall(std::string_view method, const base::Error& err, codec::ValueRef arg) = 0;
  virtual void ServerNotifyComplete(std::string_view method, const base::Error& err) = 0;
  virtual void ServerReply(int32_t seqno, std::string_view method, const base::Error& err,
                           codec::ValueRef res) = 0;
  virtual std::unique_ptr<Profiler> StartProfiler(const std::string& message) = 0;
  virtual void TransportError(const base::Error& err) = 0;
  virtual void TransportStart() = 0;
  virtual void UnexpectedReply(int32_t seqno) = 0;
  virtual void Warning(const std::string& message) = 0;
};

class LogFactory {
 public:
  virtual ~LogFactory() = default;
  // The trace log of one connection to `peer` (none when it has no address).
  virtual std::shared_ptr<LogInterface> NewLog(const std::optional<base::NetAddr>& peer) = 0;
};

// "-" without an address, the network name when the address text is empty,
// else "network://address".
std::string AddrToString(const std::optional<base::NetAddr>& addr);

class SimpleLog : public LogInterface {
 public:
  SimpleLog(std::optional<base::NetAddr> addr, std::shared_ptr<LogOutput> out,
            std::shared_ptr<const LogOptions> opts, base::Clock& clock = base::SystemClock());

  void ClientCall(int32_t seqno, std::string_view method, codec::ValueRef arg) override;
  void ClientCancel(int32_t seqno, std::string_view method, const base::Error& err) override;
  void ClientNotify(std::string_view method, codec::ValueRef arg) override;
  void ClientReply(int32_t seqno, std::string_view method, const base::Error& err, codec::ValueRef res) override;
  void Info(const std::string& message) override;
  void ServerCall(int32_t seqno, std::string_view method, const base::Error& err, codec::ValueRef arg) override;
  void ServerCancelCall(int32_t seqno, std::string_view method) override;
  void ServerNotifyCall(std::string_view method, const base::Error& err, codec::ValueRef arg) override;
  void ServerNotifyComplete(std::string_view method, const base::Error& err) override;
  void ServerReply(int32_t seqno, std::string_view method, const base::Error& err, codec::ValueRef res) override;
  std::unique_ptr<Profiler> StartProfiler(const std::string& message) override;
  void TransportError(const base::Error& err) override;
  void TransportStart() override;
  void UnexpectedReply(int32_t seqno) override;
  void Warning(const std::string& message) override;

 private:
  friend class SimpleProfiler;
  // The line: "{address} message" when addresses are shown or `force` is set.
  std::string Line(bool force, const std::string& message) const;
  void Trace(std::string_view event, std::string_view label, bool show, int32_t seqno, std::string_view method,
             const base::Error& err, codec::ValueRef data);

  std::optional<base::NetAddr> addr_;
  std::shared_ptr<LogOutput> out_;
  std::shared_ptr<const LogOptions> opts_;
  base::Clock& clock_;
};

class SimpleLogFactory : public LogFactory {
 public:
  SimpleLogFactory(std::shared_ptr<LogOutput> out, std::shared_ptr<const LogOptions> opts,
                   base::Clock& clock = base::SystemClock())
      : out_(std::move(out)), opts_(std::move(opts)), clock_(clock) {}
  // A SimpleLog that has reported TransportStart.
  std::shared_ptr<LogInterface> NewLog(const std::optional<base::NetAddr>& peer) override;

 private:
  std::shared_ptr<LogOutput> out_;
  std::shared_ptr<const LogOptions> opts_;
  base::Clock& clock_;
};

// What a transport logs with when given no factory: standard error, every
// option on except arguments and results, which are shown only when asked for.
std::shared_ptr<LogFactory> DefaultLogFactory();

}  // namespace rpc
