#include "libob/tables/servers.h"

namespace libob {
namespace {

constexpr std::string_view kApiCA = R"(-----BEGIN CERTIFICATE-----
MIIBwTCCAWegAwIBAgIUd4TdzoxpYKRW2EmLIeaIz33UArIwCgYIKoZIzj0EAwIw
LjEPMA0GA1UECgwGT3hiZWFtMRswGQYDVQQDDBJPeGJlYW0gQVBJIFJvb3QgQ0Ew
HhcNMjYxMjI2MDAwNTI3WhcNNDYxMjIxMDAwNTI3WjAuMQ8wDQYDVQQKDAZPeGJl
YW0xGzAZBgNVBAMMEk94YmVhbSBBUEkgUm9vdCBDQTBZMBMGByqGSM49AgEGCCqG
SM49AwEHA0IABGcHACzsWbwSgu8LXYA9BIBul31LKZ3Syg9U47FkNVWEv8prBrAu
s3+D2olq4xuhwgi/mT1YQN0ALXR8q0HdfLmjYzBhMB0GA1UdDgQWBBS8RKwK4gLE
vfwtyKkeeXLiaT72iTAfBgNVHSMEGDAWgBS8RKwK4gLEvfwtyKkeeXLiaT72iTAP
BgNVHRMBAf8EBTADAQH/MA4GA1UdDwEB/wQEAwIBBjAKBggqhkjOPQQDAgNIADBF
AiEA0yG/DHr3xHnVx6OxL7Gt/PjMm2M0swZTiP/TdHtvcQYCIGETyReOs1ZirnyO
BsGYs7EbfAMN/KPtzz3BZQoCzf5L
-----END CERTIFICATE-----
)";

constexpr std::string_view kPushCA = R"(-----BEGIN CERTIFICATE-----
MIIBxDCCAWmgAwIBAgIUSeW0KSVsZea2bhM9E+M3MurAcfcwCgYIKoZIzj0EAwIw
LzEPMA0GA1UECgwGT3hiZWFtMRwwGgYDVQQDDBNPeGJlYW0gUHVzaCBSb290IENB
MB4XDTI2MTIyNjAwMDUyN1oXDTQ2MTIyMTAwMDUyN1owLzEPMA0GA1UECgwGT3hi
ZWFtMRwwGgYDVQQDDBNPeGJlYW0gUHVzaCBSb290IENBMFkwEwYHKoZIzj0CAQYI
KoZIzj0DAQcDQgAEtWIS9ENEIHzHoV3DhS6QUNba6gJByMEcbqVg+02kIg9mCV0t
c+XCuDcq28Oa1ibuCGG41MDzAdvd4HpPrim6mqNjMGEwHQYDVR0OBBYEFNAyj0tv
VXXXmQLnN379mBYcVvvWMB8GA1UdIwQYMBaAFNAyj0tvVXXXmQLnN379mBYcVvvW
MA8GA1UdEwEB/wQFMAMBAf8wDgYDVR0PAQH/BAQDAgEGMAoGCCqGSM49BAMCA0kA
MEYCIQC1ODxNs+xAZ9/uIou+IrW/BHrxtpq7Fy0W33NAbZ8g+AIhAOTG8/DBKEBV
w2gICbb6/0ZAndJx4XnnEcaxf+xvTGkN
-----END CERTIFICATE-----
)";

constexpr std::string_view kStagingPushCA = R"(
-----BEGIN CERTIFICATE-----
MIIB0zCCAXmgAwIBAgIUdkGCTmzTyLMtVnSBRZnIUnSZyk4wCgYIKoZIzj0EAwIw
NzEPMA0GA1UECgwGT3hiZWFtMSQwIgYDVQQDDBtPeGJlYW0gU3RhZ2luZyBQdXNo
IFJvb3QgQ0EwHhcNMjYxMjI2MDAwNTI3WhcNNDYxMjIxMDAwNTI3WjA3MQ8wDQYD
VQQKDAZPeGJlYW0xJDAiBgNVBAMMG094YmVhbSBTdGFnaW5nIFB1c2ggUm9vdCBD
QTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABF3pg0BHtcHEmYymeO74BoeEG+x3
pR++EwXE8686WwizcXy91Nq8totqImsP1eyd7btScJ+kOguVSCJW98lBzoqjYzBh
MB0GA1UdDgQWBBT70+VYHRD6SI/9J1pWkW3aaRyMWjAfBgNVHSMEGDAWgBT70+VY
HRD6SI/9J1pWkW3aaRyMWjAPBgNVHRMBAf8EBTADAQH/MA4GA1UdDwEB/wQEAwIB
BjAKBggqhkjOPQQDAgNIADBFAiBohyCegp4le0iNR/LCdvbP2OVD8hHazbPupU4W
R+AI/gIhAJSe1pUHjPi8n8jv0Ly4OD5jKGMRd0qfvpKLSINsL3t9
-----END CERTIFICATE-----
)";

using Table = std::map<std::string, std::string, std::less<>>;
using KIDs = std::vector<std::string>;

}  // namespace

const Table& ServerLookup() {
  static const auto* table = new Table{
      {"devel", "http://localhost:3000"},
      {"staging", "https://api-staging.oxbeam.io"},
      {"prod", "https://api.oxbeam.io"},
  };
  return *table;
}

const Table& PellumServerLookup() {
  static const auto* table = new Table{
      {"devel", "divuzo://localhost:9911"},
      {"staging", "divuzo+tls://push-staging.oxbeam.io:443"},
      {"prod", "divuzo+tls://push.oxbeam.io:443"},
  };
  return *table;
}

const Table& BundledCAs() {
  static const auto* table = new Table{
      {"api.oxbeam.io", std::string(kApiCA)},
      {"push.oxbeam.io", std::string(kPushCA)},
      {"push-staging.oxbeam.io", std::string(kStagingPushCA)},
  };
  return *table;
}

const std::string_view kTorHiddenAddress = "http://oxbeamzr4fvk7ywq.onion";
const std::string_view TorProxy = "localhost:9050";
const std::string_view kSecurityAccessGroup = "4FQ92SX7LA.oxbeam";

const KIDs& MerkleProdKIDs() {
  static const auto* kids = new KIDs{"010154290c3593796519bdcf4a0a0ac2afa0024dfa1edf343bf0b5dd60373181ba340a"};
  return *kids;
}

const KIDs& MerkleTestKIDs() {
  static const auto* kids = new KIDs{"0101336d8a25590beb6003934e91c92d89a243ed9467c1d80d17edfb46fa9cf8e93a0a"};
  return *kids;
}

const KIDs& MerkleStagingKIDs() {
  static const auto* kids = new KIDs{"010178f16f1d76246c206566aa0e1281bdb1d597f7abce1bd88b1d6ea1bf1ad982d10a"};
  return *kids;
}

const KIDs& CodeSigningProdKIDs() {
  static const auto* kids = new KIDs{
      "0120499a18b3a4f507562b2c097e29c010a85e915a597067a0c0908d62335e00d31b0a",
      "0120b07669a73a8014a0dfd1c43a1e2410e7b929e46edf7676481c5a5549454216990a",
      "012080d38ff3776fbc966cab4b73ca276ff8a363984c79f8aa19d6e96aa863c453fb0a",
      "01206acb42a7d8cd45579db7d34265713cf6d053801850eb4524cc549338567801a10a",
      "0120bf560a1910d3bf6d1b2e510ece9676d7ef9d35816c6bc4ccf42feeced3085ad60a",
  };
  return *kids;
}

const KIDs& CodeSigningTestKIDs() {
  static const auto* kids = new KIDs{};
  return *kids;
}

const KIDs& CodeSigningStagingKIDs() {
  static const auto* kids = new KIDs{};
  return *kids;
}

}  // namespace libob
