// Where the log goes. At start, the console (standard error through a
// ColorWriter); once SetLogFileConfig has succeeded, the log file for the
// rest of the process, with standard error pointed into it as well.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "logger/log_file.h"

namespace logger {

// Directs the log to config's file. The first success installs a backend that
// writes to the file (a new backend: every module logs at DEBUG until a level
// is set for it); later calls reconfigure and reopen the same file writer.
// After a failed first call the console stays the destination.
base::Error SetLogFileConfig(const LogFileConfig& config);

// The writer SetLogFileConfig set up, or null.
std::shared_ptr<LogFileWriter> CurrentLogFileWriter();

// Whether standard error is an interactive console; cleared once the log goes
// to a file. Configure picks its fallback format by it.
bool StderrIsTerminal();
void SetStderrIsTerminal(bool terminal);

// Package use. Installs the console backend and the fatal-error sink, once;
// the package does it before main as well.
void EnsureStarted();
// Sets the module to INFO the first time any logger of it is built.
void InitModuleLevel(std::string_view module);

}  // namespace logger
