// The internal API engine: calls to the system's API server. It adds the
// identifying, session and CSRF headers, reads the upgrade notice and the
// server's clock from every reply, checks each reply's application status and
// recovers once from a session the server no longer accepts.
#pragma once

#include <memory>
#include <string>

#include "libob/api/api.h"
#include "libob/apiengine/base_engine.h"

namespace libob {

// The client's fixed name in "X-Oxbeam-Client".
inline constexpr std::string_view kClientName = "oxbeam.io windows client";

class InternalAPIEngine : public BaseAPIEngine, public API, public Requester {
 public:
  InternalAPIEngine(GlobalContext* g, std::shared_ptr<const ClientConfig> config)
      : BaseAPIEngine(g, std::move(config)) {}

  base::Result<APIRes> Delete(const APIArg& arg) override;
  base::Result<APIRes> Get(const APIArg& arg) override;
  base::Error GetDecode(const APIArg& arg, APIResponseWrapper& reply) override;
  base::Result<RawResponse> GetResp(const APIArg& arg) override;
  base::Result<APIRes> Post(const APIArg& arg) override;
  base::Error PostDecode(const APIArg& arg, APIResponseWrapper& reply) override;
  base::Result<APIRes> PostJSON(const APIArg& arg) override;
  base::Result<APIRes> PostRaw(const APIArg& arg, std::string_view content_type, std::string body) override;

  GlobalContext& G() const override { return Contextified::G(); }
  base::Error consumeHeaders(const base::Context& ctx, const Response& resp) override;
  base::Error fixHeaders(const base::Context& ctx, const APIArg& arg, Request& req) override;
  Client getCli(bool cookied) override { return BaseAPIEngine::getCli(cookied); }
  bool isExternal() const override { return false; }

  // The server URL with the path prefix, "/", the endpoint and ".json".
  URL getURL(std::string_view endpoint) const;

 private:
  base::Result<SessionTokens> sessionArgs(const APIArg& arg);
  void updateCriticalClockSkewWarning(const base::Context& ctx, const Response& resp);
  base::Error checkAppStatus(const APIArg& arg, const AppStatus& status);
  base::Error checkSessionExpired(const APIArg& arg, const AppStatus& status);
  base::Result<APIRes> doRequest(const APIArg& arg, Request& req);
  base::Result<APIRes> DoRequest(const APIArg& arg, Request& req);
  base::Error refreshSession(const APIArg& arg);
  base::Error getDecode(const APIArg& arg, APIResponseWrapper& reply);
  base::Error postDecode(const APIArg& arg, APIResponseWrapper& reply);
  base::Error decodeWithRefresh(const APIArg& arg, APIResponseWrapper& reply, std::string_view label,
                                base::Error (InternalAPIEngine::*once)(const APIArg&, APIResponseWrapper&));
  base::Error decodeReply(const APIArg& arg, std::string_view body, APIResponseWrapper& reply);
};

base::Result<std::shared_ptr<InternalAPIEngine>> NewInternalAPIEngine(GlobalContext& g);

// A critical skew: the server's time minus ours when they are more than an
// hour apart, else 0; 0 and a warning for a Date that does not parse.
base::Duration computeCriticalClockSkew(GlobalContext& g, const base::Context& ctx, std::string_view date);

}  // namespace libob
