/*
 * Picks the proxy for a URL from the settings and, where they allow it, the environment.
 * ChooseProxy sets the precedence; ProxyFromEnvironment reads the variables and applies the
 * exemptions. Host names are put in lower case before any comparison, and an empty result means a
 * direct connection.
 */
#include "libob/http/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>

namespace libob {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string GetEnvAny(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = std::getenv(name);
    // A variable set to the empty string counts as unset, so the lower-case name is still tried.
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// One NO_PROXY entry: "*", a host or domain (a leading "." or not, both
// cover the subdomains), optionally with ":port".
bool Exempts(std::string_view entry, const std::string& host, const std::string& port) {
  if (entry == "*") return true;
  std::string name = Lower(entry);
  std::string wanted_port;
  // "[::1]:8080" splits into the name "::1" and the port "8080". Without brackets, only a single
  // colon is taken as a port separator, so a bare IPv6 address stays whole.
  if (name.starts_with('[')) {
    const size_t close = name.find(']');
    if (close == std::string::npos) return false;
    if (close + 1 < name.size() && name[close + 1] == ':') wanted_port = name.substr(close + 2);
    name = name.substr(1, close - 1);
  } else if (std::count(name.begin(), name.end(), ':') == 1) {
    const size_t colon = name.find(':');
    wanted_port = name.substr(colon + 1);
    name.resize(colon);
  }
  if (!wanted_port.empty() && wanted_port != port) return false;
  if (name.starts_with('.')) name.erase(0, 1);
  // An entry such as ":80" leaves no name, and the suffix test below would then match any host
  // ending in a dot.
  if (name.empty()) return false;
  // The added dot keeps to label boundaries: "example.com" covers "api.example.com" but not
  // "notexample.com".
  return host == name || (host.size() > name.size() && host.ends_with("." + name));
}

bool NoProxyExempts(const std::string& list, const std::string& host, const std::string& port) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string_view entry = std::string_view(list).substr(start, comma == std::string::npos ? comma : comma - start);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (!entry.empty() && Exempts(entry, host, port)) return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

}  // namespace

std::string ProxyFromEnvironment(const URL& url) {
  const std::string host = Lower(url.Hostname());
  if (host.empty() || IsLoopback(host)) return {};
  std::string proxy = url.Scheme == "https" ? GetEnvAny("HTTPS_PROXY", "https_proxy")
                                            : GetEnvAny("HTTP_PROXY", "http_proxy");
  if (proxy.empty()) return {};
  std::string port = url.Port();
  // Lets an entry such as "example.com:443" match an https URL that names no port.
  if (port.empty()) port = url.Scheme == "https" ? "443" : "80";
  if (NoProxyExempts(GetEnvAny("NO_PROXY", "no_proxy"), host, port)) return {};
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

std::string ChooseProxy(const ProxySettings& settings, const URL& url) {
  // Tor comes before everything else, so neither NO_PROXY nor the loopback rule can turn such a
  // request into a direct one. With socks5h the proxy resolves the host name.
  if (!settings.tor_proxy.empty()) return "socks5h://" + settings.tor_proxy;
  if (settings.devel_host) {
    // Only the host is replaced; the scheme still selects between HTTPS_PROXY and HTTP_PROXY. This
    // branch consults the environment even when from_environment is false.
    URL substituted = url;
    substituted.Host = std::string(kPublicWebHost);
    return ProxyFromEnvironment(substituted);
  }
  if (settings.from_environment) return ProxyFromEnvironment(url);
  return {};
}

}  // namespace libob
