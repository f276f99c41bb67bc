// The external API engine: JSON, HTML and text from outside sites for the
// proof checks. It adds only the user agent, and fetches http and https URLs
// only, redirects included.
#pragma once

#include <memory>
#include <variant>

#include "libob/api/api.h"
#include "libob/apiengine/base_engine.h"

namespace libob {

enum class XAPIResType { JSON = 0, HTML = 1, TEXT = 2 };

// The social site whose requests carry the maintainer's name in the user agent.
inline constexpr std::string_view kRedditDomain = "reddit.com";
inline constexpr std::string_view kRedditUserAgentSuffix = " (by /u/oxbeam_maint)";

class ExternalAPIEngine : public BaseAPIEngine, public ExternalAPI, public Requester {
 public:
  using Results = std::variant<ExternalAPIRes, ExternalHTMLRes, ExternalTextRes>;

  ExternalAPIEngine(GlobalContext* g, std::shared_ptr<const ClientConfig> config)
      : BaseAPIEngine(g, std::move(config)) {}

  base::Result<ExternalAPIRes> Get(const APIArg& arg) override;
  base::Result<ExternalHTMLRes> GetHTML(const APIArg& arg) override;
  base::Result<ExternalTextRes> GetText(const APIArg& arg) override;
  base::Result<ExternalAPIRes> Post(const APIArg& arg) override;
  base::Result<ExternalHTMLRes> PostHTML(const APIArg& arg) override;

  base::Result<Results> getCommon(const APIArg& arg, XAPIResType restype);
  base::Result<Results> postCommon(const APIArg& arg, XAPIResType restype);
  base::Result<Results> DoRequest(const APIArg& arg, Request& req, XAPIResType restype);

  GlobalContext& G() const override { return Contextified::G(); }
  base::Error consumeHeaders(const base::Context&, const Response&) override { return {}; }
  base::Error fixHeaders(const base::Context& ctx, const APIArg& arg, Request& req) override;
  Client getCli(bool cookied) override { return BaseAPIEngine::getCli(cookied); }
  bool isExternal() const override { return true; }
};

// Whether the host is the social site's domain or one under it.
bool IsRedditHost(std::string_view host);

}  // namespace libob
