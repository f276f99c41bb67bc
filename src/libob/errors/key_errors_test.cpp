/*
 * Checks the messages and statuses of key errors, together with those for decryption and for the
 * external GPG program. One table holds the errors with their expected text and status and is
 * passed to a shared checker. Two smaller tests cover the functions that build errors from other
 * errors or from a format, and the predicate that recognises failures to execute a program.
 */
#include "libob/errors/key_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "ioutil/errors.h"
#include "libob/errors/decrypt_errors.h"
#include "libob/errors/gpg_errors.h"
#include "libob/errors/testing/error_rows.h"

namespace libob {
namespace {

using oxbeam1::StatusCode;
using testing::ErrorRow;
using testing::S;

// Gives a fingerprint whose 20 bytes are all equal, so its text is one hex pair repeated 20 times:
// 0xab prints as 40 characters of "ab". The value 0x01 also shows that a leading zero is kept.
PGPFingerprint Fingerprint(uint8_t fill) {
  // Has no defined contents until fill() sets all of its bytes, so the two lines belong together.
  std::array<uint8_t, 20> bytes;
  bytes.fill(fill);
  return PGPFingerprint(bytes);
}

// Errors with optional detail appear both with and without it. NoKeyError() has a default sentence
// as its message but an empty status description, and KeyCorruptedError() behaves likewise. The
// errors with a hint are tried with the flag off and on: the flag must change the message and add
// its field together.
TEST(KeyErrorsTest, Table) {
  // For WrongCryptoFormatError the hint depends on what was received: veldra input suggests
  // `oxbeam decrypt`, PGP input suggests `oxbeam pgp verify`. If both formats are equal or empty,
  // only the base sentence is left, though the status still exports the operation and both fields.
  // NoMatchingGPGKeysError joins fingerprints with ", " in the message but with a bare "," in its
  // field; that field is there even when empty, while has_active_device appears only when true.
  // DirExecError quotes its path with escapes, so one backslash prints as two.
  const ErrorRow rows[] = {
      {WrongKidError(oxbeam1::KID("0120aa0a"), oxbeam1::KID("0120bb0a")),
       "Wanted KID=0120aa0a; but got KID=0120bb0a"},
      {UnexpectedKeyError(), "Found a key or fingerprint when one wasn't expected"},
      {NoKeyError(), "No public key found", S(StatusCode::SCKeyNotFound, "KEY_NOT_FOUND")},
      {NoKeyError("no key for bob"), "no key for bob",
       S(StatusCode::SCKeyNotFound, "KEY_NOT_FOUND", "no key for bob")},
      {NoSyncedPGPKeyError(), "No synced secret PGP key found on oxbeam.io",
       S(StatusCode::SCKeySyncedPGPNotFound, "KEY_NOT_FOUND_SYNCED_PGP",
         "No synced secret PGP key found on oxbeam.io")},
      {NoSecretKeyError(), "No secret key available",
       S(StatusCode::SCKeyNoSecret, "KEY_NO_SECRET")},
      {TooManyKeysError(3), "Too many keys (3) found"},
      {KeyCorruptedError(), "Key corrupted", S(StatusCode::SCKeyCorrupted, "KEY_CORRUPTED")},
      {KeyCorruptedError("bad packet"), "Key corrupted: bad packet",
       S(StatusCode::SCKeyCorrupted, "KEY_CORRUPTED", "bad packet")},
      {KeyExistsError(), "Key already exists for user", S(StatusCode::SCKeyInUse, "KEY_IN_USE")},
      {KeyExistsError(Fingerprint(0xab)),
       "Key already exists for user (abababababababababababababababababababab)",
       S(StatusCode::SCKeyInUse, "KEY_IN_USE", "abababababababababababababababababababab")},
      {BadKeyError(), "Bad key found"},
      {BadKeyError("short"), "Bad key found: short"},
      {BadFingerprintError(Fingerprint(0x01), Fingerprint(0xfe)),
       "Got bad PGP key; fingerprint 0101010101010101010101010101010101010101 != "
       "fefefefefefefefefefefefefefefefefefefefe"},
      {KeyCannotSignError(), "Key cannot create signatures"},
      {KeyCannotVerifyError(), "Key cannot verify signatures"},
      {KeyCannotEncryptError(), "Key cannot encrypt data"},
      {KeyCannotDecryptError(), "Key cannot decrypt data"},
      {NoPGPEncryptionKeyError("bob", false), "User bob doesn't have a PGP key",
       S(StatusCode::SCKeyNoPGPEncryption, "SC_KEY_NO_PGP_ENCRYPTION", "bob")},
      {NoPGPEncryptionKeyError("bob", true),
       "User bob doesn't have a PGP key; they do have a device key, so you can `oxbeam encrypt` "
       "to them instead",
       S(StatusCode::SCKeyNoPGPEncryption, "SC_KEY_NO_PGP_ENCRYPTION", "bob", {{"device", "1"}})},
      {NoNaClEncryptionKeyError("bob", false), "User bob doesn't have a device key",
       S(StatusCode::SCKeyNoNaClEncryption, "SC_KEY_NO_NACL_ENCRYPTION", "bob")},
      {NoNaClEncryptionKeyError("bob", true),
       "User bob doesn't have a device key; they do have a PGP key, so you can `oxbeam pgp "
       "encrypt` to them instead",
       S(StatusCode::SCKeyNoNaClEncryption, "SC_KEY_NO_NACL_ENCRYPTION", "bob", {{"pgp", "1"}})},
      {SibkeyAlreadyExistsError(), "Key is already selected for use on Oxbeam",
       S(StatusCode::SCSibkeyAlreadyExists, "SC_SIBKEY_ALREADY_EXISTS",
         "Key is already selected for use on Oxbeam")},
      {KeyGenError("no entropy"), "key generation error: no entropy",
       S(StatusCode::SCKeyBadGen, "KEY_BAD_GEN", "no entropy")},
      {KeyRevokedError("at 5"), "Key revoked: at 5",
       S(StatusCode::SCKeyRevoked, "SC_KEY_REVOKED_ERROR", "at 5")},
      {KeyExpiredError("yesterday"), "Key expired: yesterday"},
      {UnknownKeyTypeError(99), "Unknown key type: 99"},
      {NoKeyringsError(), "No keyrings available"},
      {PerUserKeyImportError("gen 2"), "per-user-key import error: gen 2"},
      // Decryption and message formats.
      {DecryptBadPacketTypeError(), "Bad packet type; can't decrypt"},
      {DecryptBadNonceError(), "Bad packet nonce; can't decrypt"},
      {DecryptBadSenderError(), "Bad sender key"},
      {DecryptWrongReceiverError(), "Bad receiver key"},
      {DecryptOpenError(), "box.Open failure; ciphertext was corrupted or wrong key"},
      {DecryptionError(), "Decryption error",
       S(StatusCode::SCDecryptionError, "SC_DECRYPTION_ERROR", "Decryption error")},
      {NoDecryptionKeyError("none left"), "decrypt error: none left",
       S(StatusCode::SCDecryptionKeyNotFound, "KEY_NOT_FOUND_DECRYPTION", "none left")},
      {WrongCryptoFormatError("pgp", "veldra", ""),
       "Wrong crypto message format; wanted PGP but got veldra",
       S(StatusCode::SCWrongCryptoFormat, "SC_WRONG_CRYPTO_FORMAT", "",
         {{"wanted", "pgp"}, {"received", "veldra"}})},
      {WrongCryptoFormatError("pgp", "veldra", "decrypt"),
       "Wrong crypto message format; wanted PGP but got veldra; try `oxbeam decrypt` instead",
       S(StatusCode::SCWrongCryptoFormat, "SC_WRONG_CRYPTO_FORMAT", "decrypt",
         {{"wanted", "pgp"}, {"received", "veldra"}})},
      {WrongCryptoFormatError("veldra", "pgp", ""),
       "Wrong crypto message format; wanted veldra but got PGP",
       S(StatusCode::SCWrongCryptoFormat, "SC_WRONG_CRYPTO_FORMAT", "",
         {{"wanted", "veldra"}, {"received", "pgp"}})},
      {WrongCryptoFormatError("veldra", "pgp", "verify"),
       "Wrong crypto message format; wanted veldra but got PGP; try `oxbeam pgp verify` instead",
       S(StatusCode::SCWrongCryptoFormat, "SC_WRONG_CRYPTO_FORMAT", "verify",
         {{"wanted", "veldra"}, {"received", "pgp"}})},
      {WrongCryptoFormatError("pgp", "pgp", "decrypt"), "Wrong crypto message format",
       S(StatusCode::SCWrongCryptoFormat, "SC_WRONG_CRYPTO_FORMAT", "decrypt",
         {{"wanted", "pgp"}, {"received", "pgp"}})},
      {WrongCryptoFormatError("", "", ""), "Wrong crypto message format",
       S(StatusCode::SCWrongCryptoFormat, "SC_WRONG_CRYPTO_FORMAT", "",
         {{"wanted", ""}, {"received", ""}})},
      // The external GPG program.
      {GpgError("no agent"), "GPG error: no agent"},
      {GpgIndexError(12, "bad field"), "GPG index error at line 12: bad field"},
      {GPGUnavailableError(), "GPG is unavailable on this device",
       S(StatusCode::SCGPGUnavailable, "SC_GPG_UNAVAILABLE", "GPG is unavailable on this device")},
      {NoMatchingGPGKeysError({}, false),
       "No private GPG keys found on this device that match account PGP keys ",
       S(StatusCode::SCKeyNoMatchingGPG, "SC_KEY_NO_MATCHING_GPG", "", {{"fingerprints", ""}})},
      {NoMatchingGPGKeysError({"aa", "bb"}, true),
       "No private GPG keys found on this device that match account PGP keys aa, bb",
       S(StatusCode::SCKeyNoMatchingGPG, "SC_KEY_NO_MATCHING_GPG", "",
         {{"fingerprints", "aa,bb"}, {"has_active_device", "1"}})},
      {DirExecError("C:\\gpg"), "file \"C:\\\\gpg\" is a directory and not executable"},
      {FileExecError("/usr/bin/gpg"), "file \"/usr/bin/gpg\" is not executable"},
  };
  // The rows are only data; nothing has been compared until this call.
  testing::ExpectRows(rows);
}

TEST(KeyErrorsTest, Constructors) {
  // The source error survives only as its message text, here "x".
  EXPECT_EQ(ErrorToGpgError(base::NewError("x")).M, "x");
  // The line number comes first and is kept as a number, apart from the text, so a caller can read
  // it without parsing the message.
  GpgIndexError index = ErrorToGpgIndexError(7, base::NewError("y"));
  EXPECT_EQ(index.lineno, 7);
  EXPECT_EQ(index.m, "y");
  // Looks at the stored detail, which lacks the "per-user-key import error: " prefix that
  // Message() adds.
  EXPECT_EQ(NewPerUserKeyImportError("gen %d", 2).msg, "gen 2");
}

// Four error types count as failures to execute: the two defined for GPG here and two from ioutil.
// The type alone decides in these cases, so adding a new kind of execution error means teaching
// the predicate about it.
TEST(KeyErrorsTest, IsExecError) {
  EXPECT_TRUE(IsExecError(FileExecError("a")));
  EXPECT_TRUE(IsExecError(DirExecError("a")));
  // A failed path operation counts too, as when stat finds no file.
  EXPECT_TRUE(IsExecError(ioutil::PathError("stat", "/x", ENOENT)));
  EXPECT_TRUE(IsExecError(ioutil::ExecError("gpg", "executable file not found in $PATH")));
  // An empty argument means no error, and so no execution failure.
  EXPECT_FALSE(IsExecError({}));
  EXPECT_FALSE(IsExecError(GpgError("a")));
  // Only the outermost error is examined. Once a FileExecError is wrapped with context it is no
  // longer recognised, so the test has to be made before wrapping.
  EXPECT_FALSE(IsExecError(base::Wrap(FileExecError("a"), "running")));
}

}  // namespace
}  // namespace libob
