// What the engine's writes that put a revision share: which put failures
// are conflicts, and swapping moved-out block changes back in afterwards.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/error.h"

namespace logger {
class Logger;
}  // namespace logger

namespace libtarn {

class Config;
class RootMetadata;
class blockPutState;

// A refusal by the metadata server, or by the journal, that another write came first.
bool isRevisionConflict(const base::Error& err);

// Brings back the full block changes of `md` after a put that moved them into
// blocks of their own; the moved-out blocks come from `bps` (may be null).
void loadCachedBlockChangesAfterPut(const base::Context& ctx, Config& config,
                                    const std::shared_ptr<logger::Logger>& log, RootMetadata& md,
                                    const blockPutState* bps);

}  // namespace libtarn
