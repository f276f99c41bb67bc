/*
 * Makes the two kinds of request a proof service needs, one to the system's own API and one to
 * outside pages. Both take their engine from the context, answer with an error when it has none,
 * and run under the context's net context.
 */
#include "libob/services/proof_context.h"

#include <algorithm>

#include "base/format.h"
#include "libob/api/api.h"

namespace libob {

base::Result<jsonw::Wrapper> ProofAPIGet(const ProofContext& ctx, std::string_view endpoint, const HTTPArgs& args,
                                         int session_type) {
  std::shared_ptr<API> api = ctx.GetAPI();
  if (api == nullptr) return base::NewError("no API engine for proof services");
  APIArg arg;
  arg.Endpoint = endpoint;
  arg.Args = args;
  // Out-of-range values go to the nearest end before the cast: -1 becomes 0 and 7 becomes 2, which
  // requires a session.
  arg.SessionType = static_cast<APISessionType>(std::clamp(session_type, 0, 2));
  arg.NetContext = ctx.GetNetContext();
  TARN_ASSIGN_OR_RETURN(APIRes res, api->Get(arg));
  return res.Body;
}

base::Result<std::string> ProofExternalGetText(const ProofContext& ctx, std::string_view url) {
  std::shared_ptr<ExternalAPI> api = ctx.GetExternalAPI();
  if (api == nullptr) return base::NewError("no external API engine for proof services");
  APIArg arg;
  arg.Endpoint = url;
  arg.NetContext = ctx.GetNetContext();
  TARN_ASSIGN_OR_RETURN(ExternalTextRes res, api->GetText(arg));
  if (res.HTTPStatus < 200 || res.HTTPStatus > 299) return base::Errorf("HTTP status %d from %s", res.HTTPStatus, url);
  return res.Body;
}

}  // namespace libob
