/*
 * Sends formatted calls to the process-wide backend, then to an external handler if one is set,
 * and ends the process after a fatal one. Logv joins a context's tags to the message and passes it
 * to Emit, which keeps that order. Configure picks the process-wide line format and stores a file
 * name under configure_mu_; RotateLogFile later reads the name and directs the log there.
 */
#include "logger/standard.h"

#include <cstdio>
#include <cstdlib>

#include "logger/setup.h"
#include "logger/tags.h"
#include "logging/registry.h"
#include "logging/string_formatter.h"

namespace logger {

// internal_ is declared before module_, so it gets the name before the move takes it.
Standard::Standard(std::string module) : internal_(module), module_(std::move(module)) {}

std::shared_ptr<Standard> New(std::string module) { return NewWithCallDepth(std::move(module), 0); }

std::shared_ptr<Standard> NewWithCallDepth(std::string module, int depth) {
  // Comes first because InitModuleLevel sets the level on the installed backend, and a backend
  // installed later would not have it.
  EnsureStarted();
  auto logger = std::make_shared<Standard>(module);
  InitModuleLevel(module);
  return logger;
}

void Standard::Logv(Op op, const base::Context* ctx, const FormatAt& format,
                    std::span<const base::FormatArg> args) {
  if (ctx != nullptr) {
    // A disabled line costs only this check.
    if (op != Op::kFatal && !internal_.IsEnabledFor(BackendLevel(op))) return;
    std::string suffix = TagSuffix(*ctx);
    if (!suffix.empty()) {
      // Tag values come from peers: they are data, never part of the format.
      std::string text;
      base::AppendFormatArgs(text, format.text, args);
      text += suffix;
      const base::FormatArg tagged[] = {text};
      // The handler too gets "%s" with the joined text; format.where keeps the caller's position.
      Emit(op, FormatAt("%s", format.where), tagged);
      return;
    }
  }
  Emit(op, format, args);
}

void Standard::Emit(Op op, const FormatAt& format, std::span<const base::FormatArg> args) {
  internal_.Logv(BackendLevel(op), format, args);
  if (has_handler_.load(std::memory_order_acquire)) {
    // The pointer is tested again because a concurrent SetExternalHandler may clear it after the
    // flag was read.
    if (std::shared_ptr<ExternalHandler> handler = handler_.load()) handler->Log(HandlerLevel(op), format.text, args);
  }
  if (op == Op::kFatal) {
    // _Exit runs no atexit handlers or destructors, so stdio buffers are flushed here.
    std::fflush(nullptr);
    std::_Exit(1);
  }
}

void Standard::LogUnforwarded(Op op, const FormatAt& format, std::span<const base::FormatArg> args) {
  internal_.Logv(BackendLevel(op), format, args);
}

std::shared_ptr<Logger> Standard::CloneWithAddedDepth(int depth) {
  auto clone = std::make_shared<Standard>(module_);
  {
    std::lock_guard lock(configure_mu_);
    clone->filename_ = filename_;
  }
  clone->SetExternalHandler(handler_.load());
  return clone;
}

void Standard::Configure(std::string_view style, bool debug, std::string_view filename) {
  std::lock_guard lock(configure_mu_);
  filename_ = filename;
  const bool terminal = StderrIsTerminal();
  std::string_view fallback = terminal ? (debug ? kFancyFormat : kDefaultFormat) : kFileFormat;
  std::string_view format = style == "default" ? kDefaultFormat
                            : style == "plain" ? kPlainFormat
                            : style == "file"  ? kFileFormat
                            : style == "fancy" ? kFancyFormat
                                               : fallback;
  // A later call with debug false does not restore the earlier level.
  if (debug) logging::SetLevel(logging::DEBUG, module_);
  logging::SetFormatter(logging::MustStringFormatter(format));
}

base::Error Standard::RotateLogFile() {
  std::string filename;
  {
    std::lock_guard lock(configure_mu_);
    // Copied so that configure_mu_ is free while the file is set up.
    filename = filename_;
  }
  if (filename.empty()) return base::NewError("No log filename specified");
  return SetLogFileConfig({.Path = filename,
                           .MaxSize = kDefaultMaxSize,
                           .MaxAge = kDefaultMaxAge,
                           .MaxKeepFiles = kDefaultMaxKeepFiles});
}

void Standard::SetExternalHandler(std::shared_ptr<ExternalHandler> handler) {
  // Read before the move leaves handler null.
  const bool set = handler != nullptr;
  handler_.store(std::move(handler));
  has_handler_.store(set, std::memory_order_release);
}

UnforwardedLogger Standard::GetUnforwardedLogger() { return UnforwardedLogger(shared_from_this()); }

}  // namespace logger
