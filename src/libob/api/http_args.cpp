/*
 * Turns request arguments into form-encoded text: each typed value becomes one string, and the
 * pairs are then escaped and joined in the map's key order.
 */
#include "libob/api/http_args.h"

namespace libob {
namespace {

bool Unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

}  // namespace

std::string String(const HTTPValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
  return std::get<bool>(v) ? "1" : "0";
}

std::string QueryEscape(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    if (Unreserved(c)) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      // A plain char may be negative, and its shifted value would index outside the table. Byte
      // 0xE9 gives 14 and 9, thus "%E9".
      unsigned char u = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

std::string EncodeValues(const URLValues& values) {
  std::string out;
  for (const auto& [key, texts] : values) {
    for (const std::string& text : texts) {
      // Testing the output rather than a position means that a name without texts leaves no stray
      // "&".
      if (!out.empty()) out += '&';
      out += QueryEscape(key) + "=" + QueryEscape(text);
    }
  }
  return out;
}

URLValues HTTPArgs::ToValues() const {
  URLValues out;
  for (const auto& [key, value] : args_) out[key] = {String(value)};
  return out;
}

std::string HTTPArgs::EncodeToString() const { return EncodeValues(ToValues()); }

}  // namespace libob
