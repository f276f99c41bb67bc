// What the test servers share: the certificates of this run (whose CA every
// client of the process trusts), the devices they know, and the check of an
// authentication token against the challenge they issued.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "libtarn/data/session_info.h"
#include "protocol/oxbeam1/common.h"
#include "rpc/testing/servers.h"
#include "rpc/testing/test_certs.h"

namespace libtarn::testing {

// A CA and a certificate for "localhost" and 127.0.0.1, made once per
// process; its CA is installed as the trusted root of every server address.
const rpc_testing::TestCertificates& TrustedTestCertificates();
// "localhost:<port>" of a server made with them.
std::string LocalhostAddress(const rpc_testing::TlsServer& server);

// The devices a server knows, by verifying key.
class KnownDevices {
 public:
  void Add(const SessionInfo& session);
  std::optional<SessionInfo> Find(const oxbeam1::UID& uid, const oxbeam1::KID& kid);

 private:
  std::mutex mu_;
  std::map<std::string, SessionInfo> byKID_;
};

// A fresh challenge at the clock's time.
oxbeam1::ChallengeInfo NewChallenge(base::Clock& clock);

// The device whose token `signature` is: signed by the named key, for this
// server kind and challenge, by a known device of the named user.
base::Result<SessionInfo> CheckToken(std::string_view signature, std::string_view tokenType,
                                     std::string_view challenge, KnownDevices& devices);

}  // namespace libtarn::testing
