// The return addresses on the stack of any thread of this process, for the
// threads profile. Another thread is asked through a signal whose handler
// records its stack; one that blocks the signal, or does not answer in time,
// gives none. One request at a time; safe from any thread.
#pragma once

#include <sys/types.h>

#include <vector>

#include "base/result.h"

namespace libfs {

// Innermost first; the capture's own frames are left out. Without a stack,
// why: "the thread blocks the signal" (asked of no such thread, which could
// never answer: a sanitizer's own threads block every signal), "the thread
// did not answer", or another reason.
base::Result<std::vector<void*>> StackOfThread(pid_t tid);

}  // namespace libfs
