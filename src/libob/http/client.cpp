#include "libob/http/client.h"

#include "base/format.h"
#include "libob/env/env.h"

namespace libob {

std::string ReplyTooLargeError::Message() const {
  return base::Format("the reply is longer than the limit of %d bytes", limit_);
}

ClientOptions ClientOptionsFor(const Env& env, const ClientConfig* config, bool need_cookie) {
  const TorMode tor = env.GetTorMode();
  ClientOptions o;
  o.cookies = need_cookie && (config == nullptr || config->UseCookies) && UseCookies(tor);
  if (config != nullptr) o.roots = config->RootCAs;
  if (Enabled(tor)) {
    o.proxy.tor_proxy = env.GetTorProxy();
  } else {
    o.proxy.from_environment = o.roots != nullptr;
    o.proxy.devel_host = env.GetRunMode() == DevelRunMode;
  }
  o.timeout = config != nullptr && config->Timeout != base::Duration() ? config->Timeout : 60 * base::kSecond;
  if (config != nullptr && config->MaxReplyBytes > 0) o.max_reply_bytes = config->MaxReplyBytes;
  return o;
}

Client NewClient(const Env& env, std::shared_ptr<const ClientConfig> config, bool need_cookie) {
  ClientOptions options = ClientOptionsFor(env, config.get(), need_cookie);
  Client c;
  c.cli = NewHTTPDoer(options);
  c.config = std::move(config);
  c.Timeout = options.timeout;
  return c;
}

}  // namespace libob
