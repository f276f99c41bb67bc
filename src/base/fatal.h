// Fatal: a programming error. Logs at CRITICAL and aborts. Never reachable from
// outside input; tested with death tests.
#pragma once

#include <functional>
#include <source_location>
#include <string_view>

namespace base {

[[noreturn]] void Fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// Where Fatal's line goes before the process aborts (the log); true when that
// place is standard error as it is now. Without a sink, or when it gives
// false, Fatal writes the line to standard error itself: whoever reads the
// process's standard error always finds it.
using FatalSink = std::function<bool(std::string_view line)>;
void SetFatalSink(FatalSink sink);

}  // namespace base
