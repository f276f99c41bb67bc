// The configuration of the HTTP clients of each API engine: the server URL and
// its parts, the trusted roots and the time limit. Built once per engine from
// the settings at that moment, and read-only after.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/duration.h"
#include "base/result.h"
#include "libob/http/cert_pool.h"
#include "libob/http/url.h"

namespace logger {
class Logger;
}

namespace libob {

class ConfigReader;
class Env;

// The maker's domain, named in the error of an unreadable built-in root.
inline constexpr std::string_view kMakerDomain = "oxbeam.io";

struct ClientConfig {
  std::string Host;  // without the port
  int Port = 0;      // the server URL's explicit port; 0 for none
  bool UseTLS = false;
  URL Url;
  // When present, the only roots trusted; absent means the platform's roots.
  std::shared_ptr<const CertPool> RootCAs;
  std::string Prefix;  // the server URL's path
  bool UseCookies = false;
  base::Duration Timeout;
  // The longest reply body the clients take; 0 for the default.
  int64_t MaxReplyBytes = 0;
};

// Matches "^([^:]+)(:([0-9]+))?$": the host and the port, 0 when absent.
base::Result<std::pair<std::string, int>> SplitHost(std::string_view joined);

// Adds the certificate files that the configuration file lists under
// "proxy_ca_certs" to `pool` (a new pool when null). A file that cannot be
// read or holds no certificate is a ConfigError naming it.
base::Result<std::shared_ptr<CertPool>> GetProxyCAs(std::shared_ptr<CertPool> pool, const ConfigReader& config);
base::Error addCert(CertPool& pool, const std::string& path);

// For the system's API server: the server URL (the hidden-service address in
// a Tor mode), its built-in root when it has one, and the proxy CA files.
base::Result<ClientConfig> GenClientConfigForInternalAPI(const Env& env, logger::Logger& log);

// What GenClientConfigForInternalAPI reads of the settings.
struct InternalAPISettings {
  std::string server_url;
  std::function<std::string(std::string_view host)> bundled_ca;
  const ConfigReader* config = nullptr;
  base::Duration timeout;
};
base::Result<ClientConfig> GenClientConfig(const InternalAPISettings& settings, logger::Logger& log);
// For outside sites: cookies, the scraper time limit and the platform's roots.
ClientConfig GenClientConfigForScrapers(const Env& env);

}  // namespace libob
