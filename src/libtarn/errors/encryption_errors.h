// The errors of sealing and opening the file system's encrypted records.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/nullable.h"

namespace libtarn {

// An encrypted record of a version this client cannot open.
class UnknownEncryptionVer : public base::ErrorBase {
 public:
  explicit UnknownEncryptionVer(int64_t ver) : ver_(ver) {}
  std::string Message() const override;
  int64_t ver() const { return ver_; }

 private:
  int64_t ver_;
};

// An encrypted record whose nonce is not 24 bytes.
class InvalidNonceError : public base::ErrorBase {
 public:
  explicit InvalidNonceError(base::Bytes nonce) : nonce_(std::move(nonce)) {}
  std::string Message() const override;
  const base::Bytes& nonce() const { return nonce_; }

 private:
  base::Bytes nonce_;
};

// A padded block holds fewer bytes than its length prefix promises.
class PaddedBlockReadError : public base::ErrorBase {
 public:
  PaddedBlockReadError(int64_t actual, int64_t expected) : ActualLen(actual), ExpectedLen(expected) {}
  std::string Message() const override;

  int64_t ActualLen;
  int64_t ExpectedLen;
};

// An opened block did not decode.
class BlockDecodeError : public base::ErrorBase {
 public:
  explicit BlockDecodeError(base::Error decode_err) : decode_err_(std::move(decode_err)) {}
  std::string Message() const override;
  const base::Error* Cause() const override { return &decode_err_; }

 private:
  base::Error decode_err_;
};

}  // namespace libtarn
