// Fatal: a programming error. Logs at CRITICAL and aborts. Never reachable from
// outside input; tested with death tests.
#pragma once

#include <functional>
#include <source_location>
#include <string_view>

namespace base {

[[noreturn]] void Fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// Where Fatal's line goes before the process aborts. The default writes to
// standard error; the logger installs its own.
using FatalSink = std::function<void(std::string_view line)>;
void SetFatalSink(FatalSink sink);

}  // namespace base
