// The program's entry: its own flags and the file system's, the positional
// mount point, the start options, and the exit code.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "libdokan/start.h"

namespace libtarn {
class Context;
}

namespace tarndokan {

using StartFn = std::function<std::optional<libdokan::StartError>(libdokan::StartOptions,
                                                                  std::shared_ptr<libtarn::Context>)>;

struct Entry {
  // Fails when the client library cannot start; the program then exits
  // with code 1 and the error.
  std::function<base::Result<std::shared_ptr<libtarn::Context>>()> newContext;
  StartFn start;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  // Also given the error line of a failed start: the standard error the
  // program started with, where a log file has taken `err` over since.
  std::function<void(std::string_view)> errAtStart;
};

// The usage text, with the run mode's default servers.
std::string getUsageString(const libtarn::Context& ctx);

// None for success. A flag the parser refuses gives code 2 with an empty
// message, after the parser's message and the flag list on `err`.
std::optional<libdokan::StartError> start(const std::vector<std::string>& args, const Entry& entry);

// start's outcome as the process exit code, with "tarndokan error: (%d) %s\n"
// on `err` and `errAtStart` for a failure, its control characters escaped as
// the log escapes them: the message may carry outside text.
int Main(const std::vector<std::string>& args, const Entry& entry);

}  // namespace tarndokan
