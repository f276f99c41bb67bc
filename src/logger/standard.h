// Standard: the logger every component uses, over the process-wide backend.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "logger/logger.h"
#include "logging/logger.h"

namespace logger {

class UnforwardedLogger;

class Standard : public Logger, public std::enable_shared_from_this<Standard> {
 public:
  // Use New.
  explicit Standard(std::string module);

  void Logv(Op op, const base::Context* ctx, const FormatAt& format,
            std::span<const base::FormatArg> args) override;
  std::shared_ptr<Logger> CloneWithAddedDepth(int depth) override;
  void Configure(std::string_view style, bool debug, std::string_view filename) override;
  base::Error RotateLogFile() override;
  void SetExternalHandler(std::shared_ptr<ExternalHandler> handler) override;

  // This logger without its external handler.
  UnforwardedLogger GetUnforwardedLogger();

  const std::string& module() const { return module_; }

  // Writes to the backend only, never to the external handler.
  void LogUnforwarded(Op op, const FormatAt& format, std::span<const base::FormatArg> args);

 private:
  void Emit(Op op, const FormatAt& format, std::span<const base::FormatArg> args);

  logging::Logger internal_;
  std::mutex configure_mu_;  // held for the whole of Configure; guards filename_
  std::string filename_;
  std::string module_;
  std::atomic<std::shared_ptr<ExternalHandler>> handler_;
  std::atomic<bool> has_handler_{false};  // spares the load when there is none
};

// A logger for `module`. The first logger of a module sets it to INFO; later
// ones leave its level alone.
std::shared_ptr<Standard> New(std::string module);
// As New; `depth` is for callers counting frames, and changes nothing, since
// records report the position of their call.
std::shared_ptr<Standard> NewWithCallDepth(std::string module, int depth);

// The line formats of Configure. The time is shown to the microsecond.
inline constexpr std::string_view kTimeLayout = "%Y-%m-%dT%H:%M:%S%.6f%:Z";
inline constexpr std::string_view kFancyFormat =
    "%{color}%{time:%Y-%m-%dT%H:%M:%S%.6f%:Z} - [%{level:.4s} %{module} %{shortfile}] %{id:03x}%{color:reset} "
    "%{message}";
inline constexpr std::string_view kFileFormat =
    "%{time:%Y-%m-%dT%H:%M:%S%.6f%:Z} - [%{level:.4s} %{module} %{shortfile}] %{id:03x} %{message}";
inline constexpr std::string_view kPlainFormat = "[%{level:.4s}] %{id:03x} %{message}";
inline constexpr std::string_view kDefaultFormat = "%{color}- %{level} %{message}%{color:reset}";

// A Standard seen without its external handler, for the client library's
// older logging interface.
class UnforwardedLogger {
 public:
  explicit UnforwardedLogger(std::shared_ptr<Standard> standard) : standard_(std::move(standard)) {}

#define TARN_UNFORWARDED_OP(Name, OP) TARN_LOGGER_FORMAT_OP(Name, OP, Logv)
  TARN_UNFORWARDED_OP(Debug, Op::kDebug)
  TARN_UNFORWARDED_OP(Info, Op::kInfo)
  TARN_UNFORWARDED_OP(Warning, Op::kWarning)
  TARN_UNFORWARDED_OP(Error, Op::kError)
  TARN_UNFORWARDED_OP(Errorf, Op::kError)
  TARN_UNFORWARDED_OP(Profile, Op::kProfile)
#undef TARN_UNFORWARDED_OP

  void Logv(Op op, const FormatAt& format, std::span<const base::FormatArg> args) const {
    standard_->LogUnforwarded(op, format, args);
  }

 private:
  std::shared_ptr<Standard> standard_;
};

}  // namespace logger
