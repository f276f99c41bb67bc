// Folder IDs of the protocols: hex text.
#pragma once

#include "base/nullable.h"
#include "protocol/oxbeam1/text_id.h"

namespace oxbeam1 {

class TLFID : public TextId<TLFID> {
 public:
  using TextId::TextId;
  // The decoded bytes; null when the text is not hex.
  base::Bytes ToBytes() const;
};

}  // namespace oxbeam1
