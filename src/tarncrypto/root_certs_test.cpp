/*
 * Checks which bundle GetRootCerts picks for an address, that the built-in bundles look like CA
 * certificates and differ, and that the environment variable wins over any address. Expected
 * values come from the bundle accessors, so replacing a certificate needs no change here.
 */
#include "tarncrypto/root_certs.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "libob/tables/servers.h"

namespace tarncrypto {
namespace {

// The environment belongs to the whole process. Clearing the variable before each test keeps a
// value from the shell out, and clearing it afterwards keeps one test's value from reaching the
// next.
class RootCertsTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv(kTestRootCertEnv.data()); }
  void TearDown() override { unsetenv(kTestRootCertEnv.data()); }
};

TEST_F(RootCertsTest, ByDeployment) {
  // at() throws when the entry is absent, so the cases below cannot quietly compare against the
  // fallback.
  const std::string api = libob::BundledCAs().at(std::string(kAPIServerHost));
  const struct {
    std::string address;
    std::string_view want;
  } cases[] = {
      {"mdserver.tarn.oxbeam.io:443", ProdRootCerts()},
      {"mdserver.tarn.oxbeam.io", TestRootCerts()},  // no port
      {"bserver.dev.oxbeam.io:443", DevRootCerts()},
      {"x.tarn.dev.oxbeam.io:443", DevRootCerts()},   // the development domain is tested first
      {"mdserver.oxbeam.io:443", api},
      {"evil-oxbeam.io:443", api},                    // a plain suffix, no dot needed
      {"127.0.0.1:8080", TestRootCerts()},
      {"[::1]:8080", TestRootCerts()},
      {"mdserver.tarn.oxbeam.io.example:443", TestRootCerts()},
      {"a:b:c", TestRootCerts()},
      {"", TestRootCerts()},
  };
  for (const auto& c : cases) EXPECT_EQ(GetRootCerts(c.address), c.want) << c.address;
}

TEST_F(RootCertsTest, BundlesArePEMCertificates) {
  for (std::string_view pem : {TestRootCerts(), DevRootCerts(), ProdRootCerts()}) {
    EXPECT_NE(pem.find("-----BEGIN CERTIFICATE-----"), std::string_view::npos);
    EXPECT_NE(pem.find("-----END CERTIFICATE-----"), std::string_view::npos);
    EXPECT_NE(pem.find("CA:TRUE"), std::string_view::npos);
  }
  EXPECT_NE(TestRootCerts(), DevRootCerts());
  EXPECT_NE(DevRootCerts(), ProdRootCerts());
}

TEST_F(RootCertsTest, TheEnvironmentOverridesEverything) {
  // Not a complete certificate, which shows that the text is handed back unparsed.
  setenv(kTestRootCertEnv.data(), "-----BEGIN CERTIFICATE-----\nxyz\n", 1);
  for (std::string address : {"mdserver.tarn.oxbeam.io:443", "127.0.0.1:1", "no port", ""}) {
    EXPECT_EQ(GetRootCerts(address), "-----BEGIN CERTIFICATE-----\nxyz\n") << address;
  }
  setenv(kTestRootCertEnv.data(), "", 1);
  EXPECT_EQ(GetRootCerts("mdserver.tarn.oxbeam.io:443"), ProdRootCerts()) << "empty counts as unset";
}

}  // namespace
}  // namespace tarncrypto
