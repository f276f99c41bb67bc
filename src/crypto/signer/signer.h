// The generic signing interface that every kind of private key offers, so that
// callers can sign without knowing the key's algorithm.
#pragma once

#include <any>
#include <cstdint>
#include <span>

#include "base/nullable.h"
#include "base/result.h"
#include "crypto/entropy/source.h"

namespace signer {

// The hash function a caller applied to the data before signing it.
enum class Hash {
  kNone,  // the data is the message itself
  kMD5,
  kSHA1,
  kSHA224,
  kSHA256,
  kSHA384,
  kSHA512,
};

struct Opts {
  Hash hash = Hash::kNone;
};

class Signer {
 public:
  virtual ~Signer() = default;

  // The public half of the key, as the key's own public-key type.
  virtual std::any Public() const = 0;

  // Signs `data`: the message, or its digest under opts.hash. `rand` may serve
  // keys whose signatures are randomised; it may be null.
  virtual base::Result<base::Bytes> Sign(entropy::Source* rand, std::span<const uint8_t> data,
                                         const Opts& opts) const = 0;
};

}  // namespace signer
