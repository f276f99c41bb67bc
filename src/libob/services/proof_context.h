// What proof services need of the client library's global context to
// normalise names and check accounts; the global context implements it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "jsonw/wrapper.h"
#include "libob/api/http_args.h"
#include "logger/logger.h"

namespace libob {

// GET requests to the system's own API server.
class ProofAPI {
 public:
  virtual ~ProofAPI() = default;
  // The reply's JSON body; session_type 2 requires a session.
  virtual base::Result<jsonw::Wrapper> Get(const base::Context& ctx, std::string_view endpoint,
                                           const HTTPArgs& args, int session_type) = 0;
};

// GET requests to outside sites.
class ProofExternalAPI {
 public:
  virtual ~ProofExternalAPI() = default;
  // The body as text; a failed request or an HTTP status other than success
  // is an error.
  virtual base::Result<std::string> GetText(const base::Context& ctx, std::string_view url) = 0;
};

class ProofContext {
 public:
  virtual ~ProofContext() = default;
  virtual ProofAPI& GetAPI() const = 0;
  // The kind of application, "mobile" on phones.
  virtual std::string GetAppType() const = 0;
  virtual ProofExternalAPI& GetExternalAPI() const = 0;
  virtual std::shared_ptr<logger::Logger> GetLog() const = 0;
  virtual base::Context GetNetContext() const = 0;
  virtual std::string GetServerURI() const = 0;
};

}  // namespace libob
