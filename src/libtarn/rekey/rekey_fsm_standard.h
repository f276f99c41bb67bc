// The standard rekey state machine. Requests are collected, delayed and
// merged; at most one rekey runs at a time; after each the machine decides
// from the result whether to check again later, and a request's time-to-live
// bounds how many rounds it can cause.
//
// One loop thread per machine reads events and alone owns the states; timers
// and the rekey task hand it their events through the same queue. A rekey
// runs on a thread of its own, which the machine joins when it is destroyed.
#pragma once

#include <functional>
#include <memory>

#include "base/context.h"
#include "base/result.h"
#include "libtarn/rekey/rekey_fsm.h"
#include "tlf/id.h"

namespace libtarn {

class Config;

// What the machine needs of the engine that owns it.
struct rekeyFSMEngine {
  tlf::ID folderID;
  // The "RekeyFSM" logger, the clock of the timers and RekeyWithPromptWaitTime.
  Config* config = nullptr;
  // The engine's rekey in its metadata write loop. A context that ends first
  // gives its error and no result, while the write may go on.
  std::function<base::Result<RekeyResult>(const base::Context&, bool promptPaper)> rekey;
};

// Starts the machine's loop; it ends with Shutdown.
std::shared_ptr<RekeyFSM> NewRekeyFSM(rekeyFSMEngine engine);

}  // namespace libtarn
