// Errors of decrypting boxes and messages, and of the message formats.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "libob/errors/exportable_error.h"

namespace libob {

// Derives from base::ErrorBase directly, so it has a text but no ToStatus; the next four types are
// built the same way.
class DecryptBadPacketTypeError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class DecryptBadNonceError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class DecryptBadSenderError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class DecryptWrongReceiverError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

// The text names two causes because a failed authenticated open cannot tell a damaged ciphertext
// from a wrong key.
class DecryptOpenError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

// Message and the status description are the same literal written out twice, so edit them
// together.
class DecryptionError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

class NoDecryptionKeyError : public ExportableError {
 public:
  // Leaves Msg empty; Message is then just its prefix.
  NoDecryptionKeyError() = default;
  explicit NoDecryptionKeyError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  std::string Msg;
};

// A message format: "pgp" or "veldra".
using CryptoMessageFormat = std::string;
// Compares directly with the std::string alias above. The match is exact and case-sensitive: "PGP"
// equals neither constant.
inline constexpr std::string_view kCryptoMessageFormatPGP = "pgp";
inline constexpr std::string_view kCryptoMessageFormatVeldra = "veldra";

// A message came in one format where the operation wanted the other.
class WrongCryptoFormatError : public ExportableError {
 public:
  WrongCryptoFormatError() = default;
  WrongCryptoFormatError(CryptoMessageFormat wanted, CryptoMessageFormat received,
                         std::string operation)
      : Wanted(std::move(wanted)), Received(std::move(received)), Operation(std::move(operation)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  CryptoMessageFormat Wanted;
  CryptoMessageFormat Received;
  // Completes the command hint in Message. When empty, the hint is dropped but the wanted/got
  // clause stays.
  std::string Operation;
};

}  // namespace libob
