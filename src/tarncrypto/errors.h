// The errors of the key containers.
#pragma once

#include <string>

#include "base/error.h"
#include "base/nullable.h"

namespace tarncrypto {

// Bytes that should have been a 32-byte key were not 32 bytes long.
class InvalidByte32DataError : public base::ErrorBase {
 public:
  explicit InvalidByte32DataError(base::Bytes data) : data_(std::move(data)) {}
  std::string Message() const override;
  const base::Bytes& data() const { return data_; }

 private:
  base::Bytes data_;
};

}  // namespace tarncrypto
