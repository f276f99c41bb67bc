/*
 * Builds a line such as "CRITICAL a.cpp:7: message", offers it to the shared sink and aborts.
 */
#include "base/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace base {
namespace {

std::mutex& SinkMutex() {
  // Not freed, so Fatal still works while static objects are being destroyed.
  static std::mutex* mu = new std::mutex;
  return *mu;
}

FatalSink& Sink() {
  static FatalSink* sink = new FatalSink;
  return *sink;
}

}  // namespace

void SetFatalSink(FatalSink sink) {
  std::lock_guard lock(SinkMutex());
  Sink() = std::move(sink);
}

void Fatal(std::string_view message, std::source_location where) {
  std::string line = "CRITICAL ";
  line += where.file_name();
  line += ":";
  line += std::to_string(where.line());
  line += ": ";
  line += message;
  // Copied under the lock and called without it, so a sink may itself call SetFatalSink.
  FatalSink sink;
  {
    std::lock_guard lock(SinkMutex());
    sink = Sink();
  }
  if (!sink || !sink(line)) std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace base
