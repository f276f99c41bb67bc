// What a caller on the far side of a connection sees: every error kind exported
// by one side and imported by the other.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/format.h"
#include "base/type_name.h"
#include "crypto/openpgp/errors/errors.h"
#include "libob/errors/chat_errors.h"
#include "libob/errors/decrypt_errors.h"
#include "libob/errors/device_errors.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/gpg_errors.h"
#include "libob/errors/identify_errors.h"
#include "libob/errors/key_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/errors/prompt_errors.h"
#include "libob/errors/proof_errors.h"
#include "libob/errors/rekey_errors.h"
#include "libob/errors/sig_errors.h"
#include "libob/errors/stream_errors.h"
#include "libob/rpc_exim/app_status_error.h"
#include "libob/rpc_exim/export_status.h"
#include "libob/rpc_exim/import_status.h"
#include "libob/rpc_exim/testing/recording_status_log.h"

namespace libob {
namespace {

using Check = std::function<void(const base::Error& sent, const base::Error& back)>;

// typeid on the dereferenced pointer names the dynamic kind. The null check has to come first, as
// typeid would throw on a null one.
std::string KindOf(const base::Error& err) {
  return err ? base::DemangledName(typeid(*err.get())) : "<nil>";
}

// Null when the error is not an ExportableError. ExpectSame uses the result unchecked, so it suits
// exportable kinds only.
const ExportableError* Exportable(const base::Error& err) {
  return dynamic_cast<const ExportableError*>(err.get());
}

// The same kind with the same members: the members that cross all show in the
// message or the status, so equal messages and statuses mean equal members.
void ExpectSame(const base::Error& sent, const base::Error& back) {
  // Must be an ASSERT: it leaves the function on a mismatch, before a back of some other kind
  // could give a null Exportable in the last line.
  ASSERT_EQ(KindOf(back), KindOf(sent));
  EXPECT_EQ(back.Message(), sent.Message());
  EXPECT_EQ(Exportable(back)->ToStatus(), Exportable(sent)->ToStatus());
}

// A plain error with the same message: the kind has no status of its own.
void ExpectPlain(const base::Error& sent, const base::Error& back) {
  // Takes the name of the plain kind from a fresh error, so the test does not depend on which
  // class NewError builds.
  EXPECT_EQ(KindOf(back), KindOf(base::NewError("")));
  EXPECT_EQ(back.Message(), sent.Message());
}

// An AppStatusError with the exported code, name and description.
void ExpectAppStatus(const base::Error& sent, const base::Error& back) {
  // Exports sent a second time to learn what crossed. The dereference relies on EveryKind having
  // checked that the same error gives a status.
  const oxbeam1::Status status = *ExportErrorAsStatus(sent);
  const auto* app = dynamic_cast<const AppStatusError*>(back.get());
  ASSERT_NE(app, nullptr) << KindOf(back);
  EXPECT_EQ(app->Code, status.Code);
  EXPECT_EQ(app->Name, status.Name);
  EXPECT_EQ(app->Desc, status.Desc);
  // Holds because the kinds checked this way export no fields. One that did would fail here and
  // need a check of its own.
  EXPECT_TRUE(app->Fields.empty());
}

// For a kind that comes back as another one, T. What was sent is ignored and the result must equal
// a default T, so this also shows that the sent members are lost: LoggedInWrongUserError arrives
// as a bare LoggedInError without its two names.
template <typename T>
Check ComesBackAs() {
  return [](const base::Error&, const base::Error& back) {
    ASSERT_EQ(KindOf(back), KindOf(T()));
    EXPECT_EQ(back.Message(), T().Message());
  };
}

// Checks a member of the imported error of kind T.
template <typename T>
Check Back(std::function<void(const T&)> check) {
  // Captures check by value because the returned function outlives the parameter. Nothing but the
  // given check looks at the members or the message, so a row using Back has to state each thing
  // that matters.
  return [check](const base::Error&, const base::Error& back) {
    const T* typed = dynamic_cast<const T*>(back.get());
    // An ASSERT is allowed here since the lambda returns void. It leaves just this lambda and
    // keeps the null pointer from being dereferenced.
    ASSERT_NE(typed, nullptr) << KindOf(back);
    check(*typed);
  };
}

pellum1::UID UserID() { return pellum1::UID(base::Bytes::FromString("\x0a\xff")); }
// Forty digits, because a fingerprint of any other length does not import.
PGPFingerprint Fingerprint() { return PGPFingerprintFromHex(std::string(40, 'c')).value(); }
// The letter fills 64 digits between a fixed start and end, 70 in all, so Kid('a') and Kid('b')
// have the same shape but differ.
oxbeam1::KID Kid(char c) { return oxbeam1::KID("0120" + std::string(64, c) + "0a"); }
// Thirty-two hex digits, a form that survives the import. The row with "not a user id" shows what
// happens to one that does not.
const oxbeam1::UID kUID("9d5c36aa1d3bd5dd0ef0bd8a6e5b4d19");
const oxbeam1::DeviceID kDevice("e5f1a7e4ac3e2d24c5a0b9f2f4d1c218");

// The check receives err as sent, followed by the error that came back, in that order.
struct Row {
  base::Error err;
  Check check;
};

TEST(RoundTripTest, EveryKind) {
  // Needs a name: a temporary would be destroyed at the end of this statement, before the first
  // import.
  testing::ScopedStatusLog log;
  // The choice of check documents how a kind travels. With same, it has a code that the import
  // knows and its members cross. With plain, just the message arrives. With app_status, the export
  // gives a code for which the import has no kind, so the result is an AppStatusError.
  const Check same = ExpectSame;
  const Check plain = ExpectPlain;
  const Check app_status = ExpectAppStatus;
  // A new error kind needs a row here, as nothing else makes this table complete. Near the end,
  // the AppStatusError with code 205 returns as NotFoundError, since the code outranks the kind
  // that was sent. EndOfStream must come back equal to the shared value, not merely alike. A
  // wrapped LoginRequiredError is plain: wrapping hides the kind from the export and leaves the
  // message.
  const Row rows[] = {
      // Proof, identify and resolution.
      {ProofErrorImpl(oxbeam1::ProofStatus::DNS_ERROR, "no record"), plain},
      {ProofAPIError(oxbeam1::ProofStatus::HTTP_500, "down", "https://x"), plain},
      {IdentifyTimeoutError(), app_status},
      {IdentifyDidNotCompleteError(), same},
      {IdentifyFailedError("bob@github", "proof gone"), same},
      {IdentifySummaryError(NewNormalizedUsername("bob"), {"a", "b"}), same},
      {IdentifySummaryError(NewNormalizedUsername("bob"), {}), same},
      {TrackBrokenError(), plain},
      {TrackingBrokeError(), same},
      {ProfileNotPublicError("private"), same},
      {ResolutionError("bob@github", "no such user", 3),
       Back<ResolutionError>([](const ResolutionError& e) {
         // Input and message cross, but the 3 given above has no place in the status, so Kind
         // comes back as 0.
         EXPECT_EQ(e.Input, "bob@github");
         EXPECT_EQ(e.Msg, "no such user");
         EXPECT_EQ(e.Kind, 0) << "the kind stays home";
       })},
      {AssertionParseError("bad"), plain},
      {UserNotFoundError(kUID, "gone"), plain},
      {SelfNotFoundError("no self"), same},
      {NoUIDError(), plain},
      {UIDMismatchError("x"), plain},
      {InsufficientKarmaError("bob"), plain},
      {WaitForItError(), plain},
      {InvalidHostnameError("a..b"), plain},
      {WebUnreachableError("x.org"), plain},
      {ProtocolDowngradeError("http"), plain},
      // Login, session, device and prompt.
      {LoginRequiredError(), same},
      {LoginRequiredError("to sign"), same},
      {ReloginRequiredError(), same},
      {DeviceRequiredError(), same},
      {NoSessionError(), same},
      {LoggedInError(), same},
      {LoggedInWrongUserError(NewNormalizedUsername("a"), NewNormalizedUsername("b")),
       ComesBackAs<LoggedInError>()},
      {BadSessionError("expired"), same},
      {PassphraseError(), same},
      {PassphraseError("short"), same},
      {LoginStateTimeoutError("login", "logout", base::kSecond * 3 / 2), same},
      {AccountResetError({.Uid = kUID, .EldestSeqno = 3}, 5), same},
      {AccountResetError({.Uid = kUID, .EldestSeqno = 3}, 0), same},
      {AccountResetError({.Uid = oxbeam1::UID("not a user id"), .EldestSeqno = 3}, 5),
       Back<AccountResetError>([](const AccountResetError& e) {
         // One unusable member does not spoil the others: the ID turns nil while 3 and 5 arrive
         // intact.
         EXPECT_TRUE(e.expected.Uid.IsNil()) << "an ID that does not parse is lost";
         EXPECT_EQ(e.expected.EldestSeqno, 3);
         EXPECT_EQ(e.received, 5);
       })},
      {NotProvisionedError(), plain},
      {NoUsernameError(), plain},
      {BadUsernameError("a b"), plain},
      {BadEmailError(), Back<BadEmailError>([](const BadEmailError& e) {
         // The description sent already reads "Bad email". The import stores it as Msg, and
         // Message() then puts its own prefix in front, so the words double.
         EXPECT_EQ(e.Msg, "Bad email");
         EXPECT_EQ(e.Message(), "Bad email: Bad email");
       })},
      {BadEmailError("no at"), Back<BadEmailError>([](const BadEmailError& e) {
         // The same doubling with a text: "no at" goes out as "Bad email: no at", and that whole
         // string becomes the new Msg.
         EXPECT_EQ(e.Message(), "Bad email: Bad email: no at");
       })},
      {BadInvitationCodeError(), same},
      {CanceledError("stop"), same},
      {InputCanceledError(), same},
      {SkipSecretPromptError(), ComesBackAs<InputCanceledError>()},
      {RetryExhaustedError(), plain},
      {SecretStoreError("locked"), plain},
      {NoUIError("secret"), same},
      {UIDelegationUnavailableError(), same},
      {NoDeviceError("for bob"), same},
      {DeviceNotFoundError("sign", kDevice, true), plain},
      {ReceiverDeviceError("wrong"), same},
      {DeviceAlreadyProvisionedError(), same},
      {ProvisionUnavailableError(), same},
      {ProvisionViaDeviceRequiredError(), same},
      {DeviceNameInUseError(), same},
      {DeviceBadNameError(), plain},
      {InvalidKexPhraseError(), same},
      // Keys, decryption and GPG.
      {WrongKidError(Kid('a'), Kid('b')), plain},
      {UnexpectedKeyError(), plain},
      {NoKeyError(), same},
      {NoKeyError("none for bob"), same},
      {NoSyncedPGPKeyError(), same},
      {NoSecretKeyError(), same},
      {TooManyKeysError(3), plain},
      {KeyCorruptedError(), same},
      {KeyCorruptedError("bad"), same},
      {KeyExistsError(), same},
      {KeyExistsError(Fingerprint()), same},
      {BadKeyError("x"), plain},
      {BadFingerprintError(Fingerprint(), Fingerprint()), plain},
      {KeyCannotSignError(), plain},
      {KeyCannotVerifyError(), plain},
      {KeyCannotEncryptError(), plain},
      {KeyCannotDecryptError(), plain},
      {NoPGPEncryptionKeyError("bob", false), same},
      {NoPGPEncryptionKeyError("bob", true), same},
      {NoNaClEncryptionKeyError("bob", false), same},
      {NoNaClEncryptionKeyError("bob", true), same},
      {SibkeyAlreadyExistsError(), same},
      {KeyGenError("x"), same},
      {KeyRevokedError("x"), same},
      {KeyExpiredError("x"), plain},
      {UnknownKeyTypeError(9), plain},
      {NoKeyringsError(), plain},
      {PerUserKeyImportError("x"), plain},
      {DecryptBadPacketTypeError(), plain},
      {DecryptBadNonceError(), plain},
      {DecryptBadSenderError(), plain},
      {DecryptWrongReceiverError(), plain},
      {DecryptOpenError(), plain},
      {DecryptionError(), same},
      {NoDecryptionKeyError("x"), same},
      {WrongCryptoFormatError("pgp", "veldra", "decrypt"), same},
      {GpgError("x"), plain},
      {GpgIndexError(3, "x"), plain},
      {GPGUnavailableError(), same},
      {NoMatchingGPGKeysError({"aa", "bb"}, true), same},
      {NoMatchingGPGKeysError({}, false),
       Back<NoMatchingGPGKeysError>([](const NoMatchingGPGKeysError& e) {
         // An empty list is sent as an empty fingerprints value, and splitting "" at commas gives
         // one empty string. The list therefore returns with size 1, not 0, which is why same does
         // not fit this row.
         EXPECT_EQ(e.Fingerprints, std::vector<std::string>{""});
       })},
      {DirExecError("/x"), plain},
      {FileExecError("/x"), plain},
      // Signatures, sig chains and merkle.
      {WrongSigError("x"), plain},
      {BadSigError("x"), plain},
      {VerificationError(), plain},
      {BadSignaturePrefixError(), plain},
      {UnhandledSignatureError(3), plain},
      {ReverseSigError("x"), plain},
      {NoSigChainError(), same},
      {ChainLinkError("x"), plain},
      {ChainLinkPrevHashMismatchError("x"), plain},
      {ChainLinkWrongSeqnoError("x"), plain},
      {ChainLinkFingerprintMismatchError("x"), plain},
      {ChainLinkKIDMismatchError("x"), plain},
      {SigchainV2MismatchedFieldError("x"), plain},
      {SigchainV2StubbedFirstLinkError(), plain},
      {SigchainV2StubbedSignatureNeededError(), plain},
      {SigchainV2MismatchedHashError(), plain},
      {ServerChainError("x"), plain},
      {KeyFamilyError("x"), plain},
      {BadRevocationError("x"), plain},
      {UnknownSpecialKIDError(Kid('c')), plain},
      {MerkleClientError("x", 2), plain},
      {MerkleNotFoundError("k", "x"), plain},
      {MerkleClashError("x"), plain},
      // Server, network, configuration and general.
      {APIError("busy", 503), same},
      {APIError("", 0), same},
      {APINetError(base::NewError("refused")), app_status},
      {TorSessionRequiredError(), plain},
      {TimeoutError(), same},
      {InternalError("x"), plain},
      {NotFoundError("no team"), same},
      {NotFoundError(), Back<NotFoundError>([](const NotFoundError& e) {
         // The default text is sent as the description, so Msg comes back filled. This kind prints
         // Msg without a prefix, so the message does not grow as it does for BadEmailError.
         EXPECT_EQ(e.Msg, "Not found");
         EXPECT_EQ(e.Message(), "Not found");
       })},
      {DeletedError("gone"), same},
      {DeletedError(), Back<DeletedError>([](const DeletedError& e) {
         // As with NotFoundError, the default text returns as an explicit Msg.
         EXPECT_EQ(e.Msg, "Deleted");
         EXPECT_EQ(e.Message(), "Deleted");
       })},
      {ExistsError("x"), same},
      {InvalidAddressError("x"), same},
      {UnmarshalError("sig"), plain},
      {ConfigError("c.json", "x"), plain},
      {NoUserConfigError(), plain},
      {NoConfigWriterError(), plain},
      {LevelDBOpenClosedError(), plain},
      // Streams, chat and rekey.
      {StreamExistsError(), same},
      {StreamNotFoundError(), same},
      {StreamWrongKindError(), same},
      {ChatInternalError(), same},
      {ChatRateLimitError("slow", chat1::RateLimit{.Name = "send", .MaxCalls = 9}), same},
      {ChatConvExistsError(chat1::ConversationID(base::Bytes::FromString("\x0a\xff"))), same},
      {ChatUnknownTLFIDError(chat1::TLFID(base::Bytes::FromString("\x0a\xff"))), same},
      {ChatNotInConvError(UserID()), same},
      {ChatBadMsgError("x"), same},
      {ChatBroadcastError("x"), same},
      {ChatAlreadySupersededError("x"), same},
      {ChatAlreadyDeletedError("x"), same},
      {ChatTLFFinalizedError(chat1::TLFID(base::Bytes::FromString("\x0a\xff"))), same},
      {ChatCollisionError(), same},
      {ChatMessageCollisionError("h"), same},
      {ChatDuplicateMessageError(chat1::OutboxID(base::Bytes::FromString("\x01"))), same},
      {ChatClientError("x"), Back<ChatClientError>([](const ChatClientError& e) {
         // The prefix is part of the description sent and is added again on this side. Each
         // further hop would put one more in front of "x".
         EXPECT_EQ(e.Message(),
                   "error communicating with chat server: error communicating with chat server: x");
       })},
      {ChatNotInTeamError(UserID()), same},
      {ChatStalePreviousStateError(), same},
      {NeedSelfRekeyError("bob,alice", "rekey"), Back<NeedSelfRekeyError>([](const auto& e) {
         // The generic lambda works because Back names the kind explicitly; T could not be deduced
         // from it. Tlf is empty because the export leaves it out, although the import would read
         // such a field.
         EXPECT_EQ(e.Msg, "rekey");
         EXPECT_EQ(e.Tlf, "") << "the folder's name stays home";
       })},
      {NeedOtherRekeyError("bob,alice", "rekey"), Back<NeedOtherRekeyError>([](const auto& e) {
         EXPECT_EQ(e.Msg, "rekey");
         EXPECT_EQ(e.Tlf, "");
       })},
      // The status-only kind, shared values and errors that are not exportable.
      {AppStatusError(2614, "SC_TEAM_NOT_FOUND", "no team", {{"a", "1"}, {"b", ""}}), same},
      {AppStatusError(205, "ANY", "not here", {{"x", "y"}}),
       Back<NotFoundError>([](const NotFoundError& e) { EXPECT_EQ(e.Msg, "not here"); })},
      {base::EndOfStream(),
       [](const base::Error& sent, const base::Error& back) { EXPECT_TRUE(back == sent); }},
      {openpgp::errors::ErrKeyIncorrect(), app_status},
      {base::NewError("disk full"), plain},
      {base::Wrap(LoginRequiredError("x"), "calling"), plain},
  };
  for (const Row& row : rows) {
    // Names the row in each failure below, since the checks themselves do not know which row they
    // serve.
    SCOPED_TRACE(KindOf(row.err) + ": " + row.err.Message());
    const std::optional<oxbeam1::Status> status = ExportErrorAsStatus(row.err);
    // Guards the dereference below. An ASSERT in this function ends the whole test, so the rows
    // after a failing one are not tried.
    ASSERT_TRUE(status.has_value());
    // The status is handed over in memory, without being encoded, so this covers the two
    // conversions and not the wire format.
    const base::Error back = ImportStatusAsError(*status);
    ASSERT_TRUE(back) << base::Format("%+v", *status);
    // A failed ASSERT inside a check returns from that check alone, and the loop goes on with the
    // next row.
    row.check(row.err, back);
  }
}

}  // namespace
}  // namespace libob
