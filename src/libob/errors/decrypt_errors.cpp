/*
 * Gives decryption failures their readable text and, for the types that derive from
 * ExportableError, the protocol status built through MakeStatus. Message and ToStatus work
 * independently, so a status description may hold a raw member where the message wraps it in a
 * sentence. A change to one text therefore does not reach the other.
 */
#include "libob/errors/decrypt_errors.h"

#include "base/format.h"

namespace libob {

using oxbeam1::StatusCode;

std::string DecryptBadPacketTypeError::Message() const { return "Bad packet type; can't decrypt"; }

std::string DecryptBadNonceError::Message() const { return "Bad packet nonce; can't decrypt"; }

std::string DecryptBadSenderError::Message() const { return "Bad sender key"; }

std::string DecryptWrongReceiverError::Message() const { return "Bad receiver key"; }

std::string DecryptOpenError::Message() const {
  return "box.Open failure; ciphertext was corrupted or wrong key";
}

std::string DecryptionError::Message() const { return "Decryption error"; }

std::string NoDecryptionKeyError::Message() const { return base::Format("decrypt error: %s", Msg); }

std::string WrongCryptoFormatError::Message() const {
  std::string text = "Wrong crypto message format";
  // Wanted "pgp", Received "veldra" and Operation "decrypt" append the wanted/got clause and then
  // the hint to try oxbeam decrypt. Equal or unknown formats leave the base text alone.
  if (Wanted == kCryptoMessageFormatPGP && Received == kCryptoMessageFormatVeldra) {
    text += "; wanted PGP but got veldra";
    if (!Operation.empty()) text += "; try `oxbeam " + Operation + "` instead";
  } else if (Wanted == kCryptoMessageFormatVeldra && Received == kCryptoMessageFormatPGP) {
    text += "; wanted veldra but got PGP";
    if (!Operation.empty()) text += "; try `oxbeam pgp " + Operation + "` instead";
  }
  return text;
}

oxbeam1::Status DecryptionError::ToStatus() const {
  return MakeStatus(StatusCode::SCDecryptionError, "SC_DECRYPTION_ERROR", "Decryption error");
}

// The description is the bare Msg; the "decrypt error: " prefix belongs to Message.
oxbeam1::Status NoDecryptionKeyError::ToStatus() const {
  return MakeStatus(StatusCode::SCDecryptionKeyNotFound, "KEY_NOT_FOUND_DECRYPTION", Msg);
}

// Description and fields together carry all three members, so nothing has to be parsed out of the
// message text.
oxbeam1::Status WrongCryptoFormatError::ToStatus() const {
  return MakeStatus(StatusCode::SCWrongCryptoFormat, "SC_WRONG_CRYPTO_FORMAT", Operation,
                    {{"wanted", Wanted}, {"received", Received}});
}

}  // namespace libob
