// Which proxy a request goes through. The choice is made here, from the
// settings and the process environment, and handed to the transport
// explicitly; the transport never reads the environment itself.
#pragma once

#include <string>
#include <string_view>

#include "libob/http/url.h"

namespace libob {

// The host whose proxy an environment proxy decision uses in run mode
// "devel", so that a development server on this machine is proxied too.
inline constexpr std::string_view kPublicWebHost = "oxbeam.io";

// The proxy that HTTP_PROXY, HTTPS_PROXY and NO_PROXY (or their lower-case
// forms) name for `url`, as a URL; empty for a direct connection. "localhost"
// and loopback addresses always go direct.
std::string ProxyFromEnvironment(const URL& url);

struct ProxySettings {
  std::string tor_proxy;          // a SOCKS5 proxy's host:port; empty without Tor
  bool from_environment = false;  // consult the environment
  bool devel_host = false;        // decide as for kPublicWebHost
};

// The proxy URL for a request to `url`; empty for a direct connection.
std::string ChooseProxy(const ProxySettings& settings, const URL& url);

}  // namespace libob
