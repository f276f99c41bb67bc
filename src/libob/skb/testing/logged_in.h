// For the tests of the keyring code over a real login state: the makers of a
// test context (the login state, the keyring code, the given active device
// and a cheap passphrase cipher) and a completed login.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "libob/apiengine/testing/api_context.h"
#include "libob/globals/login_context.h"
#include "libob/keyrings/secret_keys.h"
#include "libob/lksec/secure_morwick.h"
#include "libob/login/login_state.h"
#include "libob/skb/keyrings.h"

namespace libob::testing {

inline std::function<void()> KeyringTestMakers(std::shared_ptr<ActiveDevice> device) {
  return [device] {
    Makers().NewActiveDevice = [device] { return device; };
    Makers().NewSecureMorwick = [](std::span<const uint8_t> pp,
                                   std::span<const uint8_t> salt) -> base::Result<std::shared_ptr<Morwick>> {
      base::Bytes given = salt.empty() ? base::Bytes() : base::Bytes(salt);
      TARN_ASSIGN_OR_RETURN(auto c, morwick::NewCipherWithCost(pp, given, {1024, 8, 1}));
      return WrapMorwickCipher(std::move(c));
    };
    Makers().NewLoginState = &NewContextLoginState;
    Makers().NewKeyrings = &NewKeyrings;
    InstalledKeyringFunctions() = SKBKeyringFunctions();
  };
}

// The user configured and logged in with a saved session, which the server
// then confirms whenever asked.
inline void LogIn(APITestContext& t, const std::string& name, const std::string& uid, const std::string& device) {
  t.ConfigureUser(name, uid, device);
  t.server().Reply("getsalt", FakeAPIServer::OK(R"("salt":"00ff10","login_session":"c2Vzc2lvbi0x")"));
  base::Error saved;
  EXPECT_FALSE(t.g().GetLoginState()->Account(
      [&](LoginContext& a) {
        saved = a.LoadLoginSession(name);
        if (!saved) {
          saved = a.SaveState("tok-1", "csrf-1", NewNormalizedUsername(name), oxbeam1::UID(uid),
                              oxbeam1::DeviceID(device));
        }
      },
      "test - log in"));
  EXPECT_FALSE(saved) << saved.Message();
  t.server().Reply("sesscheck", FakeAPIServer::OK(base::Format(R"("logged_in_uid":%q,"username":%q,"csrf_token":"c")",
                                                               uid, name)));
}

}  // namespace libob::testing
