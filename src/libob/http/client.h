// HTTP clients: what sends one request and waits for its whole response, and
// NewClient, which builds one from the settings and a configuration with the
// cookie, root, proxy and Tor behaviour they select. A client is safe for use
// by many requests at once.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "libob/http/client_config.h"
#include "libob/http/message.h"
#include "libob/http/proxy.h"

namespace libob {

class Env;

class HTTPDoer {
 public:
  virtual ~HTTPDoer() = default;
  // Sends the request and reads the whole response, following redirects
  // between http and https URLs only. Ends early, with the context's error,
  // when the context ends.
  virtual base::Result<std::unique_ptr<Response>> Do(const base::Context& ctx, const Request& req) = 0;
};

struct Client {
  std::shared_ptr<HTTPDoer> cli;
  std::shared_ptr<const ClientConfig> config;  // null for none
  base::Duration Timeout;                  // the limit of one exchange
};

// What NewClient decides from the settings and the configuration.
struct ClientOptions {
  bool cookies = false;
  std::shared_ptr<const CertPool> roots;  // null: the platform's roots
  ProxySettings proxy;
  base::Duration timeout;
};
ClientOptions ClientOptionsFor(const Env& env, const ClientConfig* config, bool need_cookie);

// A client over the options' transport.
Client NewClient(const Env& env, std::shared_ptr<const ClientConfig> config, bool need_cookie);
std::shared_ptr<HTTPDoer> NewHTTPDoer(const ClientOptions& options);

}  // namespace libob
