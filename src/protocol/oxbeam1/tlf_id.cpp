#include "protocol/oxbeam1/tlf_id.h"

#include "protocol/oxbeam1/encoding.h"

namespace oxbeam1 {

base::Bytes TLFID::ToBytes() const { return HexDecodeOrNull(String()); }

}  // namespace oxbeam1
