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
// addresses, valid from an hour ago for a day. Its subject's common name is
// `common_name`, or else the first DNS name, or else "server"; without names
// the certificate has no subject alternative names.
TestCertificates MakeTestCertificates(const std::vector<std::string>& dns_names,
                                      const std::vector<std::string>& ip_addresses,
                                      const std::string& common_name = "");

}  // namespace rpc_testing
