#include "libob/errors/login_errors.h"

#include <gtest/gtest.h>

#include "libob/errors/device_errors.h"
#include "libob/errors/prompt_errors.h"
#include "libob/errors/testing/error_rows.h"

namespace libob {
namespace {

using testing::ErrorRow;

TEST(LoginErrorsTest, Table) {
  const ErrorRow rows[] = {
      {LoginRequiredError(), "Login required"},
      {LoginRequiredError("to sign"), "Login required: to sign"},
      {ReloginRequiredError(), "Login required due to an unexpected error since your previous login"},
      {DeviceRequiredError(), "Login required"},
      {NoSessionError(), "no current session"},
      {LoggedInError(), "You are already logged in as a different user; try logout first"},
      {LoggedInWrongUserError(NewNormalizedUsername("Alice"), NewNormalizedUsername("bob")),
       "Logged in as \"alice\", attempting to log in as \"bob\":  try logout first"},
      {BadSessionError("expired"), "bad session: expired"},
      {PassphraseError(), "Bad passphrase"},
      {PassphraseError("too short"), "Bad passphrase: too short."},
      {LoginStateTimeoutError("login", "logout", base::kSecond * 3 / 2),
       "LoginState request timeout - attempted: logout, active request: login, duration: 1.5s"},
      {NotProvisionedError(),
       "This device isn't provisioned (no 'device_kid' entry in config.json)"},
      {NoUsernameError(), "No username known"},
      {BadUsernameError("a b"), "Bad username: 'a b'"},
      {BadEmailError(), "Bad email"},
      {BadEmailError("no at sign"), "Bad email: no at sign"},
      {BadInvitationCodeError(), "bad invitation code"},
      // Prompts and user interfaces.
      {CanceledError("stopped"), "stopped"},
      {InputCanceledError(), "Input canceled"},
      {SkipSecretPromptError(), "Skipping secret prompt due to recent user cancel of secret prompt"},
      {RetryExhaustedError(), "Prompt attempts exhausted."},
      {SecretStoreError("locked"), "Secret store error: locked"},
      {NoUIError("secret"), "no secret-UI was available"},
      {UIDelegationUnavailableError(), "This process does not support UI delegation"},
      // Devices and provisioning.
      {NoDeviceError("for bob"), "No device found for bob"},
      {ReceiverDeviceError("wrong device"), "wrong device"},
      {DeviceAlreadyProvisionedError(), "Device already provisioned for current user"},
      {ProvisionUnavailableError(),
       "Provision unavailable as you don't have access to any of your devices"},
      {ProvisionViaDeviceRequiredError(),
       "You must select an existing device to provision a new device"},
      {DeviceNameInUseError(), "device name already in use"},
      {DeviceBadNameError(), "device name is malformed"},
      {InvalidKexPhraseError(), "Invalid kex secret phrase"},
  };
  testing::ExpectRows(rows);
}

}  // namespace
}  // namespace libob
