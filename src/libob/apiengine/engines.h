// Building both API engines for the global context.
#pragma once

#include <memory>
#include <utility>

#include "base/result.h"
#include "libob/api/api.h"
#include "libob/globals/global_context.h"

namespace libob {

// The internal engine first (its configuration error ends here), then the
// external one.
base::Result<std::pair<std::shared_ptr<API>, std::shared_ptr<ExternalAPI>>> NewAPIEngines(GlobalContext& g);


}  // namespace libob
