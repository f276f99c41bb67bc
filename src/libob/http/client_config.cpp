#include "libob/http/client_config.h"

#include <charconv>

#include "base/format.h"
#include "ioutil/fs.h"
#include "libob/env/env.h"
#include "libob/env/sources.h"
#include "libob/errors/general_errors.h"
#include "logger/logger.h"

namespace libob {

base::Result<std::pair<std::string, int>> SplitHost(std::string_view joined) {
  const size_t colon = joined.find(':');
  const std::string_view host = joined.substr(0, colon);
  const std::string_view digits = colon == std::string_view::npos ? std::string_view() : joined.substr(colon + 1);
  bool ok = !host.empty();
  if (colon != std::string_view::npos) {
    ok = ok && !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  }
  if (!ok) return base::Errorf("Invalid host/port found: %s", joined);
  int port = 0;
  if (!digits.empty()) {
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec != std::errc() || end != digits.data() + digits.size()) {
      return base::Errorf("Could not convert port in host %s", joined);
    }
  }
  return std::make_pair(std::string(host), port);
}

base::Error addCert(CertPool& pool, const std::string& path) {
  base::Result<base::Bytes> data = ioutil::ReadFile(path);
  if (!data.ok()) return ConfigError(path, data.error().Message());
  std::string_view pem(reinterpret_cast<const char*>(data->data()), data->size());
  if (pool.AppendCertsFromPEM(pem) == 0) return ConfigError(path, "Bad CA Cert file; failed to parse");
  return {};
}

base::Result<std::shared_ptr<CertPool>> GetProxyCAs(std::shared_ptr<CertPool> pool, const ConfigReader& config) {
  base::Result<std::vector<std::string>> paths = config.GetProxyCACerts();
  if (!paths.ok()) return base::Result<std::shared_ptr<CertPool>>(pool, paths.error());
  for (const std::string& path : *paths) {
    if (pool == nullptr) pool = std::make_shared<CertPool>();
    if (base::Error err = addCert(*pool, path)) return base::Result<std::shared_ptr<CertPool>>(pool, err);
  }
  return pool;
}

base::Result<ClientConfig> GenClientConfigForInternalAPI(const Env& env, logger::Logger& log) {
  std::shared_ptr<const ConfigReader> config = env.GetConfig();
  InternalAPISettings settings;
  settings.server_url = Enabled(env.GetTorMode()) ? env.GetTorHiddenAddress() : env.GetServerURI();
  settings.bundled_ca = [&](std::string_view host) { return env.GetBundledCA(host); };
  settings.config = config.get();
  settings.timeout = env.GetAPITimeout();
  return GenClientConfig(settings, log);
}

base::Result<ClientConfig> GenClientConfig(const InternalAPISettings& settings, logger::Logger& log) {
  const std::string& server = settings.server_url;
  if (server.empty()) return base::NewError("Cannot find a server URL");
  TARN_ASSIGN_OR_RETURN(URL url, ParseURL(server));
  if (url.Scheme.empty()) return base::NewError("Server URL missing Scheme");
  if (url.Host.empty()) return base::NewError("Server URL missing Host");
  TARN_ASSIGN_OR_RETURN(auto host_port, SplitHost(url.Host));

  std::shared_ptr<CertPool> roots;
  const std::string pem = settings.bundled_ca(host_port.first);
  if (!pem.empty()) {
    base::Result<CertPool> pool = ParseCA(pem);
    if (!pool.ok()) return base::Errorf("In parsing CAs for %s: %s", host_port.first, pool.error());
    log.Debug("Using special root CA for %s: %s", host_port.first, ShortCA(pem));
    roots = std::make_shared<CertPool>(std::move(pool).value());
  }
  if (settings.config != nullptr) {
    TARN_ASSIGN_OR_RETURN(roots, GetProxyCAs(std::move(roots), *settings.config));
  }

  ClientConfig config;
  config.Host = host_port.first;
  config.Port = host_port.second;
  config.UseTLS = url.Scheme == "https";
  config.Prefix = url.Path;
  config.Url = std::move(url);
  config.RootCAs = std::move(roots);
  config.UseCookies = true;
  config.Timeout = settings.timeout;
  return config;
}

ClientConfig GenClientConfigForScrapers(const Env& env) {
  ClientConfig config;
  config.UseCookies = true;
  config.Timeout = env.GetScraperTimeout();
  return config;
}

}  // namespace libob
