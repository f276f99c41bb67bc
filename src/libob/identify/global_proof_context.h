// The global context as proof services and checkers see it: its API clients
// and settings, under one operation context.
#pragma once

#include <memory>

#include "libob/globals/global_context.h"
#include "libob/services/proof_context.h"

namespace libob {

std::unique_ptr<ProofContext> NewGlobalProofContext(GlobalContext g);

}  // namespace libob
