/*
 * Funnels calls with and without a format into Log, which checks the level, builds the record and
 * picks the backend. The installed backend decides whether to log, even when the logger has its
 * own to write to.
 */
#include "logging/logger.h"

#include <cstdio>
#include <cstdlib>

#include "base/fatal.h"
#include "logging/registry.h"

namespace logging {

bool Logger::IsEnabledFor(Level level) const { return InstalledBackend().IsEnabledFor(level, Module); }

void Logger::Logv(Level level, const FormatAt& format, std::span<const base::FormatArg> args) {
  Log(level, format.text, format.where, args);
}

void Logger::Printv(Level level, std::source_location where, std::span<const base::FormatArg> args) {
  Log(level, std::nullopt, where, args);
}

void Logger::Log(Level level, std::optional<std::string_view> format, std::source_location where,
                 std::span<const base::FormatArg> args) {
  LeveledBackend& installed = InstalledBackend();
  // Checked again because Fatal and Panic get here without a check. It precedes NextID, so dropped
  // lines use up no ID.
  if (!installed.IsEnabledFor(level, Module)) return;
  Record record(NextID(), Now(), Module, level, format, args, where);
  // Write errors have nowhere to go.
  (void)(backend_ ? backend_->Log(level, record) : installed.Log(level, record));
}

void Logger::Exit() {
  // _Exit does not flush stdio buffers or run exit handlers, so flush first.
  std::fflush(nullptr);
  std::_Exit(1);
}

void Logger::Abort(const std::string& text) { base::Fatal(text); }

Logger MustGetLogger(std::string module) { return Logger(std::move(module)); }

}  // namespace logging
