// Errors of decrypting boxes and messages, and of the message formats.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace libob {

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

class DecryptOpenError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class DecryptionError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class NoDecryptionKeyError : public base::ErrorBase {
 public:
  NoDecryptionKeyError() = default;
  explicit NoDecryptionKeyError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override;

  std::string Msg;
};

// A message format: "pgp" or "veldra".
using CryptoMessageFormat = std::string;
inline constexpr std::string_view kCryptoMessageFormatPGP = "pgp";
inline constexpr std::string_view kCryptoMessageFormatVeldra = "veldra";

// A message came in one format where the operation wanted the other.
class WrongCryptoFormatError : public base::ErrorBase {
 public:
  WrongCryptoFormatError() = default;
  WrongCryptoFormatError(CryptoMessageFormat wanted, CryptoMessageFormat received,
                         std::string operation)
      : Wanted(std::move(wanted)), Received(std::move(received)),
        Operation(std::move(operation)) {}
  std::string Message() const override;

  CryptoMessageFormat Wanted;
  CryptoMessageFormat Received;
  std::string Operation;
};

}  // namespace libob
