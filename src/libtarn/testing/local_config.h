// A registry on the fake local service, for tests that run the file system
// end to end with no service and no network: one of the built-in users is
// logged in, favorites live in memory, and crypto runs in the process.
#pragma once

#include <memory>
#include <string>

namespace libtarn {
class ConfigLocal;
}

namespace libtarn::testing {

// The registry with the fake service, CryptoLocal and the VEVUV client for
// `user`, one of the ten built-in users (the program stops otherwise).
std::shared_ptr<ConfigLocal> MakeLocalConfig(const std::string& user);

}  // namespace libtarn::testing
