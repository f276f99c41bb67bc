// The root certificate authority that a connection to the metadata or block
// server trusts: the one of the deployment that the server's address belongs
// to, unless the environment names one for tests.
#pragma once

#include <string>
#include <string_view>

namespace tarncrypto {

// When set and not empty, its PEM text is trusted for every server.
inline constexpr std::string_view kTestRootCertEnv = "OXBEAM_TEST_ROOT_CERT_PEM";

// The deployments' host-name suffixes, tested in this order, and the API
// server whose bundled certificate serves the core-services domain.
inline constexpr std::string_view kDevServerDomain = "dev.oxbeam.io";
inline constexpr std::string_view kProdServerDomain = "tarn.oxbeam.io";
inline constexpr std::string_view kCoreServicesDomain = "oxbeam.io";
inline constexpr std::string_view kAPIServerHost = "api.oxbeam.io";

// The PEM text of the certificates to trust for "host:port". An address that
// does not split into host and port, or names no known deployment, gets the
// test deployment's. It never fails.
std::string GetRootCerts(std::string_view server_address);

// The built-in bundles.
std::string_view TestRootCerts();
std::string_view DevRootCerts();
std::string_view ProdRootCerts();

}  // namespace tarncrypto
