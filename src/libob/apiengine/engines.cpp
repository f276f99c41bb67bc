#include "libob/apiengine/engines.h"

#include "libob/apiengine/external_engine.h"
#include "libob/apiengine/internal_engine.h"

namespace libob {

base::Result<std::pair<std::shared_ptr<API>, std::shared_ptr<ExternalAPI>>> NewAPIEngines(GlobalContext& g) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<InternalAPIEngine> internal, NewInternalAPIEngine(g));
  auto external =
      std::make_shared<ExternalAPIEngine>(&g, std::make_shared<const ClientConfig>(GenClientConfigForScrapers(g.GetEnv())));
  return std::make_pair(std::shared_ptr<API>(internal), std::shared_ptr<ExternalAPI>(external));
}


}  // namespace libob
