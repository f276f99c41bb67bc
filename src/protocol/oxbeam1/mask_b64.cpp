/*
 * Converts the mask bytes to quoted base64 and back, decoding into a local buffer so that a failed
 * decode leaves the old bytes in place.
 */
#include "protocol/oxbeam1/mask_b64.h"

#include "codec/base64.h"
#include "protocol/oxbeam1/encoding.h"

namespace oxbeam1 {

std::string MaskB64::MarshalJSON() const { return JsonQuote(codec::Base64Encode(bytes_.span())); }

base::Error MaskB64::UnmarshalJSON(std::string_view json) {
  base::Bytes text = UnquoteBytes(json);
  if (text.empty()) return {};
  base::Bytes bytes;
  TARN_RETURN_IF_ERROR(codec::Base64Decode(text.view(), bytes));
  bytes_ = std::move(bytes);
  return {};
}

}  // namespace oxbeam1
