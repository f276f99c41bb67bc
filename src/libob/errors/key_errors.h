// Errors of finding, importing, generating and using public and secret keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/format.h"
#include "libob/errors/exportable_error.h"
#include "libob/pgp/fingerprint/fingerprint.h"
#include "protocol/oxbeam1/kid.h"

namespace libob {

// The service's web domain, named where a key can be synced.
inline constexpr std::string_view kWebDomain = "oxbeam.io";

// Deriving from base::ErrorBase gives this error a message but no status of its own; the errors
// here that define ToStatus derive from ExportableError instead.
class WrongKidError : public base::ErrorBase {
 public:
  WrongKidError() = default;
  // In the initialisers the name inside std::move is the parameter, which hides the member of the
  // same name. Both arguments are KIDs, so the compiler won't notice if they are swapped.
  WrongKidError(oxbeam1::KID wanted, oxbeam1::KID got)
      : wanted(std::move(wanted)), got(std::move(got)) {}
  std::string Message() const override;

  oxbeam1::KID wanted;
  oxbeam1::KID got;
};

class UnexpectedKeyError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class NoKeyError : public ExportableError {
 public:
  NoKeyError() = default;
  explicit NoKeyError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  // Empty means that no detail was given: the message is then a standard sentence, while the
  // status description stays empty.
  std::string Msg;
};

// Has no detail to store, so its status repeats the full message.
class NoSyncedPGPKeyError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

class NoSecretKeyError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

class TooManyKeysError : public base::ErrorBase {
 public:
  TooManyKeysError() = default;
  explicit TooManyKeysError(int n) : n(n) {}
  std::string Message() const override;

  int n = 0;
};

// Carries a status, unlike BadKeyError, whose message is built in the same way.
class KeyCorruptedError : public ExportableError {
 public:
  KeyCorruptedError() = default;
  explicit KeyCorruptedError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  // Put after "Key corrupted: " in the message, but exported on its own in the status.
  std::string Msg;
};

// `Key` is the fingerprint of the key that is already there, when known.
class KeyExistsError : public ExportableError {
 public:
  KeyExistsError() = default;
  // A plain fingerprint converts to the optional by itself, so KeyExistsError(fp) works; passing
  // an empty optional equals the default constructor.
  explicit KeyExistsError(std::optional<PGPFingerprint> key) : Key(key) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  std::optional<PGPFingerprint> Key;
};

class BadKeyError : public base::ErrorBase {
 public:
  BadKeyError() = default;
  explicit BadKeyError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override;

  std::string Msg;
};

// The message prints fp1 first and fp2 after "!=", so the order of the arguments is visible to the
// reader.
class BadFingerprintError : public base::ErrorBase {
 public:
  BadFingerprintError() = default;
  BadFingerprintError(PGPFingerprint fp1, PGPFingerprint fp2) : fp1(fp1), fp2(fp2) {}
  std::string Message() const override;

  PGPFingerprint fp1;
  PGPFingerprint fp2;
};

// This error and the next three hold no data, so they say which operation is impossible but not
// for which key.
class KeyCannotSignError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class KeyCannotVerifyError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class KeyCannotEncryptError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class KeyCannotDecryptError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

// `User` has no PGP key to encrypt to; HasDeviceKey adds the hint that a
// device key would do.
class NoPGPEncryptionKeyError : public ExportableError {
 public:
  NoPGPEncryptionKeyError() = default;
  NoPGPEncryptionKeyError(std::string user, bool has_device_key)
      : User(std::move(user)), HasDeviceKey(has_device_key) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  // Exported alone as the status description, so a receiver gets the name without having to cut it
  // out of the sentence.
  std::string User;
  // False by default, which leaves out both the hint in the message and the "device" field in the
  // status.
  bool HasDeviceKey = false;
};

// `User` has no device key to encrypt to; HasPGPKey adds the hint that a PGP
// key would do.
class NoNaClEncryptionKeyError : public ExportableError {
 public:
  NoNaClEncryptionKeyError() = default;
  NoNaClEncryptionKeyError(std::string user, bool has_pgp_key)
      : User(std::move(user)), HasPGPKey(has_pgp_key) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  std::string User;
  // False leaves out the hint and the "pgp" field; true adds both, so the two forms agree.
  bool HasPGPKey = false;
};

class SibkeyAlreadyExistsError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

class KeyGenError : public ExportableError {
 public:
  KeyGenError() = default;
  explicit KeyGenError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  std::string Msg;
};

// Can be exported as a status, while KeyExpiredError below offers only a message.
class KeyRevokedError : public ExportableError {
 public:
  KeyRevokedError() = default;
  explicit KeyRevokedError(std::string msg) : msg(std::move(msg)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  // Follows "Key revoked: " in the message and is the whole status description; "at 5" gives "Key
  // revoked: at 5".
  std::string msg;
};

class KeyExpiredError : public base::ErrorBase {
 public:
  KeyExpiredError() = default;
  explicit KeyExpiredError(std::string msg) : msg(std::move(msg)) {}
  std::string Message() const override;

  std::string msg;
};

// `typ` is the key's algorithm number.
class UnknownKeyTypeError : public base::ErrorBase {
 public:
  UnknownKeyTypeError() = default;
  explicit UnknownKeyTypeError(int typ) : typ(typ) {}
  std::string Message() const override;

  int typ = 0;
};

class NoKeyringsError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class PerUserKeyImportError : public base::ErrorBase {
 public:
  PerUserKeyImportError() = default;
  explicit PerUserKeyImportError(std::string msg) : msg(std::move(msg)) {}
  std::string Message() const override;

  std::string msg;
};

// Formats in every case, even with no arguments, so a literal percent sign in the format has to be
// doubled. For example, "gen %d" with 2 stores "gen 2", and Message() then gives "per-user-key
// import error: gen 2". Message() inserts the stored text as an argument, so it isn't read as a
// format a second time. The template must stay in the header, since it is instantiated for the
// argument types of each caller.
template <typename... Args>
PerUserKeyImportError NewPerUserKeyImportError(std::string_view format, const Args&... args) {
  return PerUserKeyImportError(base::Format(format, args...));
}

}  // namespace libob
