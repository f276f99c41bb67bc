// Where pipes live: a per-user 0700 runtime folder holding one folder per pipe
// name, with a lock file that the serving process holds while the pipe exists
// and one listening socket per free instance.
#pragma once

#include <string>
#include <string_view>

#include "platform/winpipe/winpipe.h"

namespace winpipe {

// The folder of the pipe named "\\.\pipe\NAME"; false when the name is not of
// that form or too long for a socket path.
bool PipeFolder(std::string_view name, std::string* folder);

// The runtime folder, created 0700 on first use: "tarn-pipes" in
// $XDG_RUNTIME_DIR when that is a private folder of this user, else in the
// user's cache folder ($XDG_CACHE_HOME, or .cache in the home folder, which
// must be this user's and writable by no one else). Empty when it cannot be
// made or is not a private folder of this user (a folder of another user, one
// open to others, or a symbolic link).
const std::string& RuntimeFolder();

// Creates the pipe's folder if needed and checks that it is ours.
ErrorNumber EnsurePrivateFolder(const std::string& folder);

// True while some process serves the pipe.
bool PipeExists(const std::string& folder);

// Takes the pipe for this process, or joins this process's hold on it. With
// `first`, a pipe that exists already is refused with kErrorAccessDenied; a
// pipe held by another process is always refused.
ErrorNumber AcquirePipe(const std::string& folder, bool first);
// Drops one hold; the last one ends the pipe.
void ReleasePipe(const std::string& folder);

// A fresh name for an instance socket in `folder` ("i-...") or for a taken one ("c-...").
std::string NewSocketPath(const std::string& folder, char kind);

}  // namespace winpipe
