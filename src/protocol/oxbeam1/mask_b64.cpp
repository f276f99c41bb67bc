#include "protocol/oxbeam1/mask_b64.h"

#include "protocol/oxbeam1/encoding.h"

namespace oxbeam1 {

std::string MaskB64::MarshalJSON() const { return JsonQuote(Base64Std(bytes_.span())); }

base::Error MaskB64::UnmarshalJSON(std::string_view json) {
  base::Bytes text = UnquoteBytes(json);
  if (text.empty()) return {};
  auto bytes = Base64StdDecode(text.view());
  if (!bytes.ok()) return bytes.error();
  bytes_ = std::move(bytes).value();
  return {};
}

}  // namespace oxbeam1
