#include "libob/apiengine/external_engine.h"

#include <cctype>

#include "base/format.h"
#include "libob/env/env.h"
#include "libob/tables/version.h"

namespace libob {
namespace {

// A URL from a proof is outside input: only http and https are fetched.
base::Result<URL> ParseFetchURL(std::string_view endpoint) {
  TARN_ASSIGN_OR_RETURN(URL url, ParseURL(endpoint));
  if (url.Scheme != "http" && url.Scheme != "https") {
    return base::Errorf("unsupported protocol scheme %q in %q", url.Scheme, endpoint);
  }
  if (url.Host.empty()) return base::Errorf("no host in %q", endpoint);
  return url;
}

template <typename T>
base::Result<T> Pick(base::Result<ExternalAPIEngine::Results> r) {
  if (!r.ok()) return r.error();
  return std::get<T>(std::move(r).value());
}

}  // namespace

bool IsRedditHost(std::string_view host) {
  std::string lower(host);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == kRedditDomain || lower.ends_with("." + std::string(kRedditDomain));
}

base::Error ExternalAPIEngine::fixHeaders(const base::Context&, const APIArg&, Request& req) {
  std::string agent = UserAgent();
  if (IsRedditHost(req.Url.Hostname())) agent += kRedditUserAgentSuffix;
  if (UseHeaders(G().GetEnv().GetTorMode())) req.Header.Set("User-Agent", agent);
  return {};
}

base::Result<ExternalAPIEngine::Results> ExternalAPIEngine::getCommon(const APIArg& arg, XAPIResType restype) {
  TARN_ASSIGN_OR_RETURN(URL url, ParseFetchURL(arg.Endpoint));
  Request req = PrepareGet(std::move(url), arg);
  return DoRequest(arg, req, restype);
}

base::Result<ExternalAPIEngine::Results> ExternalAPIEngine::postCommon(const APIArg& arg, XAPIResType restype) {
  TARN_ASSIGN_OR_RETURN(URL url, ParseFetchURL(arg.Endpoint));
  TARN_ASSIGN_OR_RETURN(Request req, PrepareMethodWithBody("POST", std::move(url), arg));
  return DoRequest(arg, req, restype);
}

base::Result<ExternalAPIEngine::Results> ExternalAPIEngine::DoRequest(const APIArg& arg, Request& req,
                                                                       XAPIResType restype) {
  TARN_ASSIGN_OR_RETURN(SharedReply reply, doRequestShared(*this, arg, req, restype == XAPIResType::JSON));
  struct Finish {
    Finisher& f;
    ~Finish() { f(); }
  } finish{reply.finisher};
  const int status = reply.resp->StatusCode;
  switch (restype) {
    case XAPIResType::JSON:
      return Results(ExternalAPIRes{status, *reply.json});
    case XAPIResType::HTML: {
      TARN_ASSIGN_OR_RETURN(std::string body, reply.resp->Body->ReadAll());
      TARN_ASSIGN_OR_RETURN(HTMLDocument doc, ParseHTML(body));
      return Results(ExternalHTMLRes{status, std::move(doc)});
    }
    case XAPIResType::TEXT: {
      TARN_ASSIGN_OR_RETURN(std::string body, reply.resp->Body->ReadAll());
      return Results(ExternalTextRes{status, std::move(body)});
    }
  }
  return base::NewError("unknown restype to DoRequest");
}

base::Result<ExternalAPIRes> ExternalAPIEngine::Get(const APIArg& arg) {
  return Pick<ExternalAPIRes>(getCommon(arg, XAPIResType::JSON));
}
base::Result<ExternalHTMLRes> ExternalAPIEngine::GetHTML(const APIArg& arg) {
  return Pick<ExternalHTMLRes>(getCommon(arg, XAPIResType::HTML));
}
base::Result<ExternalTextRes> ExternalAPIEngine::GetText(const APIArg& arg) {
  return Pick<ExternalTextRes>(getCommon(arg, XAPIResType::TEXT));
}
base::Result<ExternalAPIRes> ExternalAPIEngine::Post(const APIArg& arg) {
  return Pick<ExternalAPIRes>(postCommon(arg, XAPIResType::JSON));
}
base::Result<ExternalHTMLRes> ExternalAPIEngine::PostHTML(const APIArg& arg) {
  return Pick<ExternalHTMLRes>(postCommon(arg, XAPIResType::HTML));
}

}  // namespace libob
