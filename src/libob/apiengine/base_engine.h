// The request cycle that both API engines share: request preparation, the
// choice of one of an engine's two clients, attempts with growing deadlines
// and the offline shortcut, the HTTP status check, JSON decoding, timing and
// the debug log of each call. Many calls may run at once on one engine.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "jsonw/wrapper.h"
#include "libob/api/api.h"
#include "libob/globals/global_context.h"
#include "libob/http/client.h"

namespace libob {

// What the cycle needs of an engine.
class Requester {
 public:
  virtual ~Requester() = default;
  virtual GlobalContext& G() const = 0;
  virtual base::Error consumeHeaders(const base::Context& ctx, const Response& resp) = 0;
  // `ctx` is the call's, with the cycle's log tag.
  virtual base::Error fixHeaders(const base::Context& ctx, const APIArg& arg, Request& req) = 0;
  virtual Client getCli(bool cookied) = 0;
  virtual bool isExternal() const = 0;
};

// The common part of both engines: the configuration and at most two
// clients, one with a cookie jar and one without, made on first use.
class BaseAPIEngine : public Contextified {
 public:
  BaseAPIEngine(GlobalContext* g, std::shared_ptr<const ClientConfig> config)
      : Contextified(g), config_(std::move(config)) {}

  // The URL's query replaced by the arguments (none drops it), no body.
  static Request PrepareGet(URL url, const APIArg& arg);
  // A JSON body for a payload, else a form body (possibly empty); the URL
  // stays as it is. Both arguments and a payload is a programming error.
  static base::Result<Request> PrepareMethodWithBody(std::string method, URL url, const APIArg& arg);

  Client getCli(bool cookied);
  const ClientConfig& config() const { return *config_; }

 private:
  std::shared_ptr<const ClientConfig> config_;
  std::mutex clientsMu_;
  std::map<bool, Client> clients_;
};

struct SharedReply {
  std::shared_ptr<Response> resp;
  Finisher finisher;                   // runs at most once; later runs do nothing
  std::optional<jsonw::Wrapper> json;  // when a JSON reply was wanted
};

base::Result<SharedReply> doRequestShared(Requester& api, const APIArg& arg, Request& req, bool want_json);

// An APIError with the status line and code unless the code is accepted.
base::Error checkHTTPStatus(const APIArg& arg, const Response& resp);

}  // namespace libob
