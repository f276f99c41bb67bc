// The error kinds of the passphrase cipher.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace morwick {

class CorruptionError : public base::ErrorBase {
 public:
  explicit CorruptionError(std::string msg) : msg_(std::move(msg)) {}
  std::string Message() const override { return "Morwick corruption: " + msg_; }

 private:
  std::string msg_;
};

class VersionError : public base::ErrorBase {
 public:
  explicit VersionError(uint32_t v) : v_(v) {}
  std::string Message() const override { return "Unknown version: " + std::to_string(v_); }
  uint32_t version() const { return v_; }

 private:
  uint32_t v_;
};

// A wrong passphrase and altered bytes look the same: the MACs do not match.
class BadPassphraseError : public base::ErrorBase {
 public:
  std::string Message() const override { return "Bad passphrase (or inflight message tampering)"; }
};

}  // namespace morwick
