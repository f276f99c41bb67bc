// Certificates made for one test run: a CA and a server certificate it signs.
#pragma once

#include <string>
#include <vector>

namespace rpc_testing {

struct TestCertificates {
  std::string ca_pem;    // the CA's certificate, to trust
  std::string cert_pem;  // the server's certificate
  std::string key_pem;   // the server's private key
};

// A fresh CA and a server certificate for the given DNS names and IP
// addresses, valid from an hour ago for a day.
TestCertificates MakeTestCertificates(const std::vector<std::string>& dns_names,
                                      const std::vector<std::string>& ip_addresses);

}  // namespace rpc_testing
