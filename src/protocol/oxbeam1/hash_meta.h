// The hash of a merkle root: bytes, hex as text.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "protocol/oxbeam1/text_id.h"

namespace oxbeam1 {

class HashMeta : public ByteId<HashMeta> {
 public:
  using ByteId::ByteId;
  std::string String() const;
  // Constant-time comparison of the bytes.
  bool Eq(const HashMeta& other) const;

  std::string MarshalJSON() const;
  // JSON null gives the empty value; leaves the value unchanged on error.
  base::Error UnmarshalJSON(std::string_view json);
};

// "null" gives the empty value; anything else must be hex.
base::Result<HashMeta> HashMetaFromString(std::string_view text);

}  // namespace oxbeam1
