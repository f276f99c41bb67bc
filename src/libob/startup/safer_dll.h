// Narrows the process's search path for libraries: the current folder is
// removed from it, and, where the system offers it, only the system folder is
// searched by default. The program entry calls it first of all.
#pragma once

#include <functional>

#include "base/error.h"

namespace libob {

base::Error SaferDLLLoading();

// The same through the given procedure lookup, which gives null for a
// procedure that the system does not have; for tests.
using Proc = void (*)();
using ProcLookup = std::function<Proc(const char* library, const char* name, base::Error& err)>;
base::Error SaferDLLLoadingWith(const ProcLookup& lookup);

}  // namespace libob
