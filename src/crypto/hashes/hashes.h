// Hash functions named by their kind number, the numbering the OpenPGP library
// and its RSA code share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"
#include "base/nullable.h"
#include "crypto/streams/streams.h"

namespace hashes {

// Kinds by number; 0 is no hash. Other numbers below 16 name kinds this system
// never uses, 16 and above no kind at all.
enum class Kind : uint8_t {
  kNone = 0,
  kMD5 = 2,
  kSHA1 = 3,
  kSHA224 = 4,
  kSHA256 = 5,
  kSHA384 = 6,
  kSHA512 = 7,
  kMD5SHA1 = 8,  // the 36-byte concatenation of both digests
  kRIPEMD160 = 9,
};

inline int Number(Kind kind) { return static_cast<int>(kind); }

// The digest size in bytes; 0 for no or an unknown kind.
size_t Size(Kind kind);

// True when the kind has an implementation.
bool Available(Kind kind);

// A running hash. Writes never fail. Sum leaves the state as it is.
class Hash : public streams::Writer {
 public:
  using streams::Writer::Write;
  virtual void Update(std::span<const uint8_t> data) = 0;
  base::Error Write(std::span<const uint8_t> data) override {
    Update(data);
    return {};
  }
  // The digest of everything written so far.
  virtual base::Bytes Sum() const = 0;
  virtual void Reset() = 0;
  virtual size_t Size() const = 0;
  virtual size_t BlockSize() const = 0;
};

// A fresh hash of the kind; null when the kind is not available.
std::unique_ptr<Hash> New(Kind kind);

// The digest of data in one step; the kind must be available.
base::Bytes Digest(Kind kind, std::span<const uint8_t> data);

}  // namespace hashes
