/*
 * Lets proof code reach the API clients and settings through one object that plays three roles:
 * the context itself, the API and the external API. GetAPI and GetExternalAPI return that same
 * object, whose Get and GetText build an APIArg and pass it to the matching client of the global
 * context.
 */
#include "libob/identify/global_proof_context.h"

#include "base/format.h"
#include "libob/api/api.h"
#include "libob/api/api_arg.h"

namespace libob {
namespace {

class GlobalProofContext : public ProofContext, public ProofAPI, public ProofExternalAPI {
 public:
  explicit GlobalProofContext(GlobalContext g) : g_(std::move(g)) {}

  // The getter is const but must return a mutable reference. The cast is well defined because
  // NewGlobalProofContext creates the object non-const. The reference is valid only while the
  // context lives.
  ProofAPI& GetAPI() const override { return const_cast<GlobalProofContext&>(*this); }
  std::string GetAppType() const override { return g_.GetAppType(); }
  ProofExternalAPI& GetExternalAPI() const override { return const_cast<GlobalProofContext&>(*this); }
  std::shared_ptr<logger::Logger> GetLog() const override { return g_.GetLog(); }
  base::Context GetNetContext() const override { return g_.GetNetContext(); }
  std::string GetServerURI() const override { return g_.GetServerURI(); }

  base::Result<jsonw::Wrapper> Get(const base::Context& ctx, std::string_view endpoint, const HTTPArgs& args,
                                   int session_type) override {
    // The local pointer keeps the client alive until the call returns.
    std::shared_ptr<API> api = g_.GetAPI();
    if (api == nullptr) return base::NewError("no API client");
    APIArg arg;
    arg.Endpoint = std::string(endpoint);
    arg.Args = args;
    // The number must be that of an APISessionType, since the cast does not check it.
    arg.SessionType = static_cast<APISessionType>(session_type);
    arg.NetContext = ctx;
    TARN_ASSIGN_OR_RETURN(APIRes res, api->Get(arg));
    return res.Body;
  }

  base::Result<std::string> GetText(const base::Context& ctx, std::string_view url) override {
    std::shared_ptr<ExternalAPI> api = g_.GetExternalAPI();
    if (api == nullptr) return base::NewError("no external API client");
    APIArg arg;
    arg.Endpoint = std::string(url);
    arg.NetContext = ctx;
    TARN_ASSIGN_OR_RETURN(ExternalTextRes res, api->GetText(arg));
    // Only 200 to 299 passes, so the body of a 404 page never reaches a checker as proof text.
    if (res.HTTPStatus < 200 || res.HTTPStatus > 299) return base::Errorf("HTTP status %d from %s", res.HTTPStatus, url);
    return res.Body;
  }

 private:
  GlobalContext g_;
};

}  // namespace

std::unique_ptr<ProofContext> NewGlobalProofContext(GlobalContext g) {
  return std::make_unique<GlobalProofContext>(std::move(g));
}

}  // namespace libob
