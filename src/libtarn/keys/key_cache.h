// KeyCache: whole folder keys by folder and key generation. Any task may call it.
#pragma once

#include "base/error.h"
#include "base/result.h"
#include "libtarn/data/block_pointer.h"
#include "tarncrypto/keys.h"
#include "tlf/id.h"

namespace libtarn {

class KeyCache {
 public:
  virtual ~KeyCache() = default;

  // A miss is an error.
  virtual base::Result<tarncrypto::TLFCryptKey> GetTLFCryptKey(const tlf::ID& tlf, KeyGen keyGen) = 0;
  virtual base::Error PutTLFCryptKey(const tlf::ID& tlf, KeyGen keyGen, const tarncrypto::TLFCryptKey& key) = 0;
};

}  // namespace libtarn
