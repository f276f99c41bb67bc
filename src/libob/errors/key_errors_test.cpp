#include "libob/errors/key_errors.h"

#include <gtest/gtest.h>

#include "libob/errors/decrypt_errors.h"
#include "libob/errors/gpg_errors.h"
#include "libob/errors/testing/error_rows.h"

namespace libob {
namespace {

using testing::ErrorRow;

TEST(KeyErrorsTest, Table) {
  const ErrorRow rows[] = {
      {UnexpectedKeyError(), "Found a key or fingerprint when one wasn't expected"},
      {NoKeyError(), "No public key found"},
      {NoKeyError("no key for bob"), "no key for bob"},
      {NoSyncedPGPKeyError(), "No synced secret PGP key found on oxbeam.io"},
      {NoSecretKeyError(), "No secret key available"},
      {TooManyKeysError(3), "Too many keys (3) found"},
      {KeyCorruptedError(), "Key corrupted"},
      {KeyCorruptedError("bad packet"), "Key corrupted: bad packet"},
      {BadKeyError(), "Bad key found"},
      {BadKeyError("short"), "Bad key found: short"},
      {KeyCannotSignError(), "Key cannot create signatures"},
      {KeyCannotVerifyError(), "Key cannot verify signatures"},
      {KeyCannotEncryptError(), "Key cannot encrypt data"},
      {KeyCannotDecryptError(), "Key cannot decrypt data"},
      {NoPGPEncryptionKeyError("bob", false), "User bob doesn't have a PGP key"},
      {NoPGPEncryptionKeyError("bob", true),
       "User bob doesn't have a PGP key; they do have a device key, so you can `oxbeam encrypt` "
       "to them instead"},
      {NoNaClEncryptionKeyError("bob", false), "User bob doesn't have a device key"},
      {NoNaClEncryptionKeyError("bob", true),
       "User bob doesn't have a device key; they do have a PGP key, so you can `oxbeam pgp "
       "encrypt` to them instead"},
      {SibkeyAlreadyExistsError(), "Key is already selected for use on Oxbeam"},
      {KeyGenError("no entropy"), "key generation error: no entropy"},
      {KeyRevokedError("at 5"), "Key revoked: at 5"},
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
      {DecryptionError(), "Decryption error"},
      {NoDecryptionKeyError("none left"), "decrypt error: none left"},
      {WrongCryptoFormatError("pgp", "veldra", ""),
       "Wrong crypto message format; wanted PGP but got veldra"},
      {WrongCryptoFormatError("pgp", "veldra", "decrypt"),
       "Wrong crypto message format; wanted PGP but got veldra; try `oxbeam decrypt` instead"},
      {WrongCryptoFormatError("veldra", "pgp", ""),
       "Wrong crypto message format; wanted veldra but got PGP"},
      {WrongCryptoFormatError("veldra", "pgp", "verify"),
       "Wrong crypto message format; wanted veldra but got PGP; try `oxbeam pgp verify` instead"},
      {WrongCryptoFormatError("pgp", "pgp", "decrypt"), "Wrong crypto message format"},
      {WrongCryptoFormatError("", "", ""), "Wrong crypto message format"},
      // The external GPG program.
      {GpgError("no agent"), "GPG error: no agent"},
      {GpgIndexError(12, "bad field"), "GPG index error at line 12: bad field"},
      {GPGUnavailableError(), "GPG is unavailable on this device"},
      {NoMatchingGPGKeysError({}, false),
       "No private GPG keys found on this device that match account PGP keys "},
      {NoMatchingGPGKeysError({"aa", "bb"}, true),
       "No private GPG keys found on this device that match account PGP keys aa, bb"},
      {DirExecError("C:\\gpg"), "file \"C:\\\\gpg\" is a directory and not executable"},
      {FileExecError("/usr/bin/gpg"), "file \"/usr/bin/gpg\" is not executable"},
  };
  testing::ExpectRows(rows);
}

TEST(KeyErrorsTest, Constructors) {
  EXPECT_EQ(ErrorToGpgError(base::NewError("x")).M, "x");
  GpgIndexError index = ErrorToGpgIndexError(7, base::NewError("y"));
  EXPECT_EQ(index.lineno, 7);
  EXPECT_EQ(index.m, "y");
  EXPECT_EQ(NewPerUserKeyImportError("gen %d", 2).msg, "gen 2");
}

TEST(KeyErrorsTest, IsExecError) {
  EXPECT_TRUE(IsExecError(FileExecError("a")));
  EXPECT_TRUE(IsExecError(DirExecError("a")));
  EXPECT_FALSE(IsExecError({}));
  EXPECT_FALSE(IsExecError(GpgError("a")));
  EXPECT_FALSE(IsExecError(base::Wrap(FileExecError("a"), "running")));
}

}  // namespace
}  // namespace libob
