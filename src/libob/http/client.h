// HTTP clients: what sends one request and waits for its whole response, and
// NewClient, which builds one from the settings and a configuration with the
// cookie, root, proxy and Tor behaviour they select. A client is safe for use
// by many requests at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "libob/http/client_config.h"
#include "libob/http/message.h"
#include "libob/http/proxy.h"

namespace libob {

class Env;

// Replies are held whole in memory, and some URLs come from other users: a
// longer reply fails rather than grows the program without bound.
inline constexpr int64_t kDefaultMaxReplyBytes = int64_t{16} << 20;

// A reply's body went past the client's limit.
class ReplyTooLargeError : public base::ErrorBase {
 public:
  explicit ReplyTooLargeError(int64_t limit) : limit_(limit) {}
  std::string Message() const override;
  int64_t limit() const { return limit_; }

 private:
  int64_t limit_;
};

class HTTPDoer {
 public:
  virtual ~HTTPDoer() = default;
  // Sends the request and reads the whole response, following redirects
  // between http and https URLs only. Ends early, with the context's error,
  // when the context ends, and with ReplyTooLargeError (wrapped) when the body
  // goes past the client's limit.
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
  int64_t max_reply_bytes = kDefaultMaxReplyBytes;  // of one body
};
ClientOptions ClientOptionsFor(const Env& env, const ClientConfig* config, bool need_cookie);

// A client over the options' transport.
Client NewClient(const Env& env, std::shared_ptr<const ClientConfig> config, bool need_cookie);
std::shared_ptr<HTTPDoer> NewHTTPDoer(const ClientOptions& options);

}  // namespace libob
