// The errors of hashes. Each is returned wrapped with a stack trace, so callers
// test for them with base::causeIs or base::errorAs.
#pragma once

#include <string>

#include "base/error.h"
#include "tarnhash/hash.h"
#include "tarnhash/hash_type.h"

namespace tarnhash {

// A byte string that is no valid hash: the wrong length or type byte 0.
class InvalidHashError : public base::ErrorBase {
 public:
  explicit InvalidHashError(Hash h) : H(std::move(h)) {}
  std::string Message() const override;

  Hash H;
};

// A type byte that no function is defined for.
class UnknownHashTypeError : public base::ErrorBase {
 public:
  explicit UnknownHashTypeError(HashType t) : T(t) {}
  std::string Message() const override;

  HashType T;
};

// The data's hash (ExpectedH) differs from the hash being verified (ActualH).
class HashMismatchError : public base::ErrorBase {
 public:
  HashMismatchError(Hash expected, Hash actual) : ExpectedH(std::move(expected)), ActualH(std::move(actual)) {}
  std::string Message() const override;

  Hash ExpectedH;
  Hash ActualH;
};

}  // namespace tarnhash
