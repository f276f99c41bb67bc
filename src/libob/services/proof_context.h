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

class API;
class DNSNameServerFetcher;
class ExternalAPI;
class PvlSource;

// The global context implements it; each getter may give none where the
// context holds no such part.
class ProofContext {
 public:
  virtual ~ProofContext() = default;
  virtual std::shared_ptr<API> GetAPI() const = 0;
  // The kind of application, "mobile" on phones.
  virtual std::string GetAppType() const = 0;
  virtual std::shared_ptr<DNSNameServerFetcher> GetDNSNameServerFetcher() const = 0;
  virtual std::shared_ptr<ExternalAPI> GetExternalAPI() const = 0;
  virtual std::shared_ptr<logger::Logger> GetLog() const = 0;
  virtual const base::Context& GetNetContext() const = 0;
  virtual std::shared_ptr<PvlSource> GetPvlSource() const = 0;
  virtual std::string GetServerURI() const = 0;
};

// A GET to the system's own API server under the context's operation
// context: the reply's JSON body. session_type 2 requires a session.
base::Result<jsonw::Wrapper> ProofAPIGet(const ProofContext& ctx, std::string_view endpoint, const HTTPArgs& args,
                                         int session_type);
// A GET of an outside page: its body as text. A failed request or an HTTP
// status other than success is an error.
base::Result<std::string> ProofExternalGetText(const ProofContext& ctx, std::string_view url);

}  // namespace libob
