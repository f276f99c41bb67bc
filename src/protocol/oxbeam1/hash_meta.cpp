#include "protocol/oxbeam1/hash_meta.h"

#include "protocol/oxbeam1/encoding.h"

namespace oxbeam1 {

std::string HashMeta::String() const { return HexEncode(bytes_.span()); }

bool HashMeta::Eq(const HashMeta& other) const {
  return base::ConstantTimeEqual(bytes_.span(), other.bytes_.span());
}

std::string HashMeta::MarshalJSON() const { return JsonQuote(String()); }

base::Error HashMeta::UnmarshalJSON(std::string_view json) {
  return AssignParsed(*this, HashMetaFromString(Unquote(json)));
}

base::Result<HashMeta> HashMetaFromString(std::string_view text) {
  if (text == "null") return HashMeta();
  auto bytes = HexDecode(text);
  if (!bytes.ok()) return {HashMeta(), bytes.error()};
  return HashMeta(std::move(bytes).value());
}

}  // namespace oxbeam1
