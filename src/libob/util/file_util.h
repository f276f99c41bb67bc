// File helpers of the client library: temporary files with random names,
// parent folders, existence checks, copies, renames with retries, the
// executable check and the draining of a child's output.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "libob/util/io.h"
#include "libob/util/pause.h"
#include "logger/logger.h"

namespace libob {

struct TempFile {
  std::string name;
  int fd = -1;  // open for writing; the caller closes it
};

// Creates "<prefix>.<32 base-32 characters><suffix>" exclusively, with `mode`
// (0600 when 0). An empty prefix is refused.
base::Result<TempFile> OpenTempFile(std::string_view prefix, std::string_view suffix, mode_t mode);

// Creates the folder and its missing parents with `mode`.
base::Error MkdirAll(std::string_view dir, mode_t mode);

// Creates the folder of `path` (and its parents, 0700) when it is missing.
base::Error MakeParentDirs(logger::Logger& log, std::string_view path);

// True when the path can be examined, false without an error when it does
// not exist, false with the error otherwise.
base::Result<bool> FileExists(std::string_view path);

// Up to 5 renames 10 ms apart; the last attempt's error.
base::Error renameFile(logger::Logger& log, std::string_view from, std::string_view to,
                       const Pause& pause = SleepPause);

// Copies the whole file and flushes the copy to disk. A new copy is private
// (0600): the files copied are key files.
base::Error copyFile(std::string_view from, std::string_view to);

// The executable that `file` names: a name with "/" or "\" is checked where it
// stands, any other is searched along PATH.
base::Result<std::string> LookPath(std::string_view file);

// Whether the program at `path` can be run; a bare name is checked as "name/".
base::Error canExec(std::string_view path);

// Calls `sink` with each line of `source`, without its line feed (and a
// carriage return before it). A line may hold at most 65,535 bytes.
base::Error DrainPipe(ByteSource& source, const std::function<void(std::string_view)>& sink);

}  // namespace libob
