/*
 * Pins the exact text and protocol status of the login errors, and of the prompt and device errors
 * from two further headers, in one table. Each row pairs a freshly built error with the message it
 * must give and, for errors that export one, the status built by S(). The single test fills the
 * table and hands it to testing::ExpectRows, which is where the comparison is left to happen.
 * Changing a message, a status code or a status field in the error classes therefore means
 * changing the matching row here.
 */
#include "libob/errors/login_errors.h"

#include <gtest/gtest.h>

#include "libob/errors/device_errors.h"
#include "libob/errors/prompt_errors.h"
#include "libob/errors/testing/error_rows.h"

namespace libob {
namespace {

using oxbeam1::StatusCode;
using testing::ErrorRow;
using testing::S;

// Shared by the two AccountResetError rows as the expected version. It shows up as the uid, a
// percent sign and the 3 in the text, and as the separate fields e_uid and e_version in the
// status. The designated initializers have to keep the order in which UserVersion declares its
// members.
const oxbeam1::UserVersion kUserVersion{.Uid = oxbeam1::UID("9d5c36aa1d3bd5dd0ef0bd8a6e5b4d19"),
                                        .EldestSeqno = 3};

// One test covers the whole table, so a type with several shapes of output needs a row for each
// shape. LoginRequiredError, PassphraseError and BadEmailError appear both empty and with a
// detail, because the text after the colon is present only in the second case. AccountResetError
// appears with received 5 and with 0, which select "reestablished at 5" and "not reestablished"
// while r_version still carries the number, "0" included.
TEST(LoginErrorsTest, Table) {
  // A row without a third element belongs to an error with no status to expect, such as
  // NoUsernameError or RetryExhaustedError, which derive from base::ErrorBase. The status
  // description is spelled out apart from the message since the two can differ:
  // BadSessionError("expired") reads "bad session: expired" but exports just "expired". In the
  // timeout row, kSecond * 3 / 2 multiplies first and gives 1.5s; written as kSecond * (3 / 2) it
  // would give 1s, as the integer division yields 1.
  const ErrorRow rows[] = {
      {LoginRequiredError(), "Login required", S(StatusCode::SCLoginRequired, "LOGIN_REQUIRED")},
      {LoginRequiredError("to sign"), "Login required: to sign",
       S(StatusCode::SCLoginRequired, "LOGIN_REQUIRED", "to sign")},
      {ReloginRequiredError(),
       "Login required due to an unexpected error since your previous login",
       S(StatusCode::SCReloginRequired, "SC_RELOGIN_REQUIRED",
         "Login required due to an unexpected error since your previous login")},
      {DeviceRequiredError(), "Login required",
       S(StatusCode::SCDeviceRequired, "SC_DEVICE_REQUIRED", "Login required")},
      {NoSessionError(), "no current session", S(StatusCode::SCNoSession, "NO_SESSION")},
      {LoggedInError(), "You are already logged in as a different user; try logout first",
       S(StatusCode::SCAlreadyLoggedIn, "ALREADY_LOGGED_IN",
         "Already logged in as a different user")},
      {LoggedInWrongUserError(NewNormalizedUsername("Alice"), NewNormalizedUsername("bob")),
       "Logged in as \"alice\", attempting to log in as \"bob\":  try logout first",
       S(StatusCode::SCAlreadyLoggedIn, "ALREADY_LOGGED_IN",
         "Logged in as \"alice\", attempting to log in as \"bob\":  try logout first")},
      {BadSessionError("expired"), "bad session: expired",
       S(StatusCode::SCBadSession, "BAD_SESSION", "expired")},
      {PassphraseError(), "Bad passphrase",
       S(StatusCode::SCBadLoginPassword, "BAD_LOGIN_PASSWORD")},
      {PassphraseError("too short"), "Bad passphrase: too short.",
       S(StatusCode::SCBadLoginPassword, "BAD_LOGIN_PASSWORD", "too short")},
      {LoginStateTimeoutError("login", "logout", base::kSecond * 3 / 2),
       "LoginState request timeout - attempted: logout, active request: login, duration: 1.5s",
       S(StatusCode::SCLoginStateTimeout, "LOGIN_STATE_TIMEOUT",
         "LoginState request timeout - attempted: logout, active request: login, duration: 1.5s",
         {{"ActiveRequest", "login"}, {"AttemptedRequest", "logout"}, {"Duration", "1.5s"}})},
      {AccountResetError(kUserVersion, 5),
       "Account reset, reestablished at 5 (for user 9d5c36aa1d3bd5dd0ef0bd8a6e5b4d19%3)",
       S(StatusCode::SCAccountReset, "ACCOUNT_RESET",
         "Account reset, reestablished at 5 (for user 9d5c36aa1d3bd5dd0ef0bd8a6e5b4d19%3)",
         {{"e_uid", "9d5c36aa1d3bd5dd0ef0bd8a6e5b4d19"}, {"e_version", "3"}, {"r_version", "5"}})},
      {AccountResetError(kUserVersion, 0),
       "Account reset, and not reestablished (for user 9d5c36aa1d3bd5dd0ef0bd8a6e5b4d19%3)",
       S(StatusCode::SCAccountReset, "ACCOUNT_RESET",
         "Account reset, and not reestablished (for user 9d5c36aa1d3bd5dd0ef0bd8a6e5b4d19%3)",
         {{"e_uid", "9d5c36aa1d3bd5dd0ef0bd8a6e5b4d19"}, {"e_version", "3"}, {"r_version", "0"}})},
      {NotProvisionedError(),
       "This device isn't provisioned (no 'device_kid' entry in config.json)"},
      {NoUsernameError(), "No username known"},
      {BadUsernameError("a b"), "Bad username: 'a b'"},
      {BadEmailError(), "Bad email", S(StatusCode::SCBadEmail, "SC_BAD_EMAIL", "Bad email")},
      {BadEmailError("no at sign"), "Bad email: no at sign",
       S(StatusCode::SCBadEmail, "SC_BAD_EMAIL", "Bad email: no at sign")},
      {BadInvitationCodeError(), "bad invitation code",
       S(StatusCode::SCBadInvitationCode, "BAD_INVITATION_CODE")},
      // Prompts and user interfaces.
      {CanceledError("stopped"), "stopped", S(StatusCode::SCCanceled, "CANCELED", "stopped")},
      {InputCanceledError(), "Input canceled",
       S(StatusCode::SCInputCanceled, "CANCELED", "Input canceled")},
      {SkipSecretPromptError(), "Skipping secret prompt due to recent user cancel of secret prompt",
       S(StatusCode::SCInputCanceled, "CANCELED", "Input canceled due to skip secret prompt")},
      {RetryExhaustedError(), "Prompt attempts exhausted."},
      {SecretStoreError("locked"), "Secret store error: locked"},
      {NoUIError("secret"), "no secret-UI was available",
       S(StatusCode::SCNoUI, "SC_NO_UI", "secret")},
      {UIDelegationUnavailableError(), "This process does not support UI delegation",
       S(StatusCode::SCNoUIDelegation, "SC_UI_DELEGATION_UNAVAILABLE",
         "This process does not support UI delegation")},
      // Devices and provisioning.
      {NoDeviceError("for bob"), "No device found for bob",
       S(StatusCode::SCDeviceNotFound, "DEVICE_NOT_FOUND", "for bob")},
      {DeviceNotFoundError("signing", oxbeam1::DeviceID("e5f1a7e4ac3e2d24c5a0b9f2f4d1c218"), false),
       "signing: no device found for ID=e5f1a7e4ac3e2d24c5a0b9f2f4d1c218 (no device keys loaded)"},
      {DeviceNotFoundError("signing", oxbeam1::DeviceID("e5f1a7e4ac3e2d24c5a0b9f2f4d1c218"), true),
       "signing: no device found for ID=e5f1a7e4ac3e2d24c5a0b9f2f4d1c218"},
      {ReceiverDeviceError("wrong device"), "wrong device",
       S(StatusCode::SCDeviceMismatch, "SC_DEVICE_MISMATCH", "wrong device")},
      {DeviceAlreadyProvisionedError(), "Device already provisioned for current user",
       S(StatusCode::SCDevicePrevProvisioned, "SC_DEVICE_PREV_PROVISIONED",
         "Device already provisioned for current user")},
      {ProvisionUnavailableError(),
       "Provision unavailable as you don't have access to any of your devices",
       S(StatusCode::SCDeviceNoProvision, "SC_DEVICE_NO_PROVISION",
         "Provision unavailable as you don't have access to any of your devices")},
      {ProvisionViaDeviceRequiredError(),
       "You must select an existing device to provision a new device",
       S(StatusCode::SCDeviceProvisionViaDevice, "SC_DEVICE_PROVISION_VIA_DEVICE",
         "You must select an existing device to provision a new device")},
      {DeviceNameInUseError(), "device name already in use",
       S(StatusCode::SCDeviceNameInUse, "SC_DEVICE_NAME_IN_USE", "device name already in use")},
      {DeviceBadNameError(), "device name is malformed"},
      {InvalidKexPhraseError(), "Invalid kex secret phrase",
       S(StatusCode::SCBadKexPhrase, "SC_BAD_KEX_PHRASE", "Invalid kex secret phrase")},
  };
  // The array goes over in one call, so an error is checked only if it has a row above; a new
  // error type needs its own.
  testing::ExpectRows(rows);
}

}  // namespace
}  // namespace libob
