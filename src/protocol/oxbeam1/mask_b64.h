// A bit mask carried in JSON as standard base64.
#pragma once

#include <string>

#include "base/error.h"
#include "protocol/oxbeam1/text_id.h"

namespace oxbeam1 {

class MaskB64 : public ByteId<MaskB64> {
 public:
  using ByteId::ByteId;
  std::string MarshalJSON() const;
  // Empty input leaves the value unchanged.
  base::Error UnmarshalJSON(std::string_view json);
};

}  // namespace oxbeam1
