/*
 * Derives a metadata ID by encoding the whole record and hashing the encoding.
 */
#include "tarnmd/id.h"

#include "base/format.h"

namespace tarnmd {

std::string MissingDataError::Message() const {
  return base::Format("No serialized private data in the metadata for directory %v", tlfID.String());
}

namespace internal {

base::Result<ID> MakeIDOf(const tarncodec::Codec& codec, codec::ValueRef md, std::span<const uint8_t> private_part,
                          const tlf::ID& tlf_id) {
  // Checked before encoding, so a record that has no private data and also cannot be encoded
  // reports the missing data.
  if (private_part.empty()) return base::Wrap(MissingDataError(tlf_id));
  TARN_ASSIGN_OR_RETURN(base::Bytes encoded, codec.Encode(md));
  base::Result<tarnhash::Hash> h = tarnhash::DefaultHash(encoded);
  if (!h.ok()) return h.error();
  return ID(*h);
}

}  // namespace internal
}  // namespace tarnmd
