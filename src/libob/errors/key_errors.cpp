/*
 * Turns key errors into a readable message and, for the exportable ones, into a status with a
 * code, a name, a description and sometimes extra fields. Both are computed on demand from the
 * error's stored members, and neither changes them. The description is often only the raw detail,
 * so it can be empty where the message falls back to a fixed text.
 */
#include "libob/errors/key_errors.h"

namespace libob {

using oxbeam1::StatusCode;

std::string WrongKidError::Message() const {
  return base::Format("Wanted KID=%s; but got KID=%s", wanted, got);
}

std::string UnexpectedKeyError::Message() const {
  return "Found a key or fingerprint when one wasn't expected";
}

// A given Msg replaces the default text entirely; it isn't added after it as in KeyCorruptedError.
std::string NoKeyError::Message() const { return Msg.empty() ? "No public key found" : Msg; }

std::string NoSyncedPGPKeyError::Message() const {
  // kWebDomain is a string_view, which can't be added to a string literal, hence the conversion.
  return "No synced secret PGP key found on " + std::string(kWebDomain);
}

std::string NoSecretKeyError::Message() const { return "No secret key available"; }

std::string TooManyKeysError::Message() const {
  return base::Format("Too many keys (%d) found", n);
}

std::string KeyCorruptedError::Message() const {
  if (Msg.empty()) return "Key corrupted";
  return "Key corrupted: " + Msg;
}

// The fingerprint is optional and may be read only after this check.
std::string KeyExistsError::Message() const {
  if (!Key) return "Key already exists for user";
  return base::Format("%s (%s)", "Key already exists for user", Key->String());
}

std::string BadKeyError::Message() const {
  if (Msg.empty()) return "Bad key found";
  return "Bad key found: " + Msg;
}

std::string BadFingerprintError::Message() const {
  return base::Format("Got bad PGP key; fingerprint %s != %s", fp1.String(), fp2.String());
}

std::string KeyCannotSignError::Message() const { return "Key cannot create signatures"; }

std::string KeyCannotVerifyError::Message() const { return "Key cannot verify signatures"; }

std::string KeyCannotEncryptError::Message() const { return "Key cannot encrypt data"; }

std::string KeyCannotDecryptError::Message() const { return "Key cannot decrypt data"; }

// The hint is appended only when the user has a device key; otherwise the sentence ends after "PGP
// key".
std::string NoPGPEncryptionKeyError::Message() const {
  const char* hint =
      HasDeviceKey ? "; they do have a device key, so you can `oxbeam encrypt` to them instead"
                   : "";
  return base::Format("User %s doesn't have a PGP key%s", User, hint);
}

std::string NoNaClEncryptionKeyError::Message() const {
  const char* hint =
      HasPGPKey ? "; they do have a PGP key, so you can `oxbeam pgp encrypt` to them instead" : "";
  return base::Format("User %s doesn't have a device key%s", User, hint);
}

std::string SibkeyAlreadyExistsError::Message() const {
  return "Key is already selected for use on Oxbeam";
}

std::string KeyGenError::Message() const { return base::Format("key generation error: %s", Msg); }

std::string KeyRevokedError::Message() const { return base::Format("Key revoked: %s", msg); }

std::string KeyExpiredError::Message() const { return base::Format("Key expired: %s", msg); }

std::string UnknownKeyTypeError::Message() const {
  return base::Format("Unknown key type: %d", typ);
}

std::string NoKeyringsError::Message() const { return "No keyrings available"; }

std::string PerUserKeyImportError::Message() const {
  return base::Format("per-user-key import error: %s", msg);
}

// Passes Msg and not Message(), so an error built without text exports an empty description, not
// "No public key found".
oxbeam1::Status NoKeyError::ToStatus() const {
  return MakeStatus(StatusCode::SCKeyNotFound, "KEY_NOT_FOUND", Msg);
}

oxbeam1::Status NoSyncedPGPKeyError::ToStatus() const {
  return MakeStatus(StatusCode::SCKeySyncedPGPNotFound, "KEY_NOT_FOUND_SYNCED_PGP", Message());
}

oxbeam1::Status NoSecretKeyError::ToStatus() const {
  return MakeStatus(StatusCode::SCKeyNoSecret, "KEY_NO_SECRET");
}

// Exports the detail without its prefix: "bad packet", where the message says "Key corrupted: bad
// packet".
oxbeam1::Status KeyCorruptedError::ToStatus() const {
  return MakeStatus(StatusCode::SCKeyCorrupted, "KEY_CORRUPTED", Msg);
}

// The description is the fingerprint alone, or empty when the key isn't known.
oxbeam1::Status KeyExistsError::ToStatus() const {
  return MakeStatus(StatusCode::SCKeyInUse, "KEY_IN_USE", Key ? Key->String() : "");
}

oxbeam1::Status NoPGPEncryptionKeyError::ToStatus() const {
  oxbeam1::Status status =
      MakeStatus(StatusCode::SCKeyNoPGPEncryption, "SC_KEY_NO_PGP_ENCRYPTION", User);
  // The field is present only when true, so a reader must take its absence as "no device key".
  if (HasDeviceKey) AddField(status, "device", "1");
  return status;
}

// Mirrors the PGP case: the description is just the user name, and the hint travels as the "pgp"
// field.
oxbeam1::Status NoNaClEncryptionKeyError::ToStatus() const {
  oxbeam1::Status status =
      MakeStatus(StatusCode::SCKeyNoNaClEncryption, "SC_KEY_NO_NACL_ENCRYPTION", User);
  if (HasPGPKey) AddField(status, "pgp", "1");
  return status;
}

oxbeam1::Status SibkeyAlreadyExistsError::ToStatus() const {
  return MakeStatus(StatusCode::SCSibkeyAlreadyExists, "SC_SIBKEY_ALREADY_EXISTS", Message());
}

oxbeam1::Status KeyGenError::ToStatus() const {
  return MakeStatus(StatusCode::SCKeyBadGen, "KEY_BAD_GEN", Msg);
}

// The name isn't derived from the code: SCKeyRevoked goes with "SC_KEY_REVOKED_ERROR". Both must
// be given by hand.
oxbeam1::Status KeyRevokedError::ToStatus() const {
  return MakeStatus(StatusCode::SCKeyRevoked, "SC_KEY_REVOKED_ERROR", msg);
}

}  // namespace libob
