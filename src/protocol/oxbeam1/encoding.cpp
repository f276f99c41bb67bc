#include "protocol/oxbeam1/encoding.h"

#include "base/format.h"
#include "codec/base64.h"

namespace oxbeam1 {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <typename Out>
Out Trimmed(std::string_view json) {
  size_t begin = 0, end = json.size();
  while (begin < end && json[begin] == '"') ++begin;
  while (end > begin && json[end - 1] == '"') --end;
  return Out(json.begin() + begin, json.begin() + end);
}

}  // namespace

std::string HexEncode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 15];
  }
  return out;
}

base::Result<base::Bytes> HexDecode(std::string_view text) {
  base::Bytes out = base::Bytes::Empty();
  out.reserve(text.size() / 2);
  size_t pairs = text.size() / 2;
  for (size_t i = 0; i < pairs; ++i) {
    int hi = HexValue(text[2 * i]);
    int lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      char bad = hi < 0 ? text[2 * i] : text[2 * i + 1];
      return base::Errorf("invalid hex byte %q", std::string(1, bad));
    }
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  if (text.size() % 2 != 0) {
    if (HexValue(text.back()) < 0) return base::Errorf("invalid hex byte %q", std::string(1, text.back()));
    return base::NewError("odd length hex string");
  }
  return out;
}

std::optional<base::Bytes> HexDecodeOrNone(std::string_view text) {
  auto decoded = HexDecode(text);
  if (!decoded.ok()) return std::nullopt;
  return std::move(decoded).value();
}

base::Bytes HexDecodeOrNull(std::string_view text) {
  auto decoded = HexDecode(text);
  return decoded.ok() ? std::move(decoded).value() : base::Bytes();
}

std::string Base64UrlNoPad(std::span<const uint8_t> bytes) { return codec::Base64RawURLEncode(bytes); }

std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += base::Format("\\u%04x", static_cast<int>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string Unquote(std::string_view json) { return Trimmed<std::string>(json); }

base::Bytes UnquoteBytes(std::string_view json) { return Trimmed<base::Bytes>(json); }

}  // namespace oxbeam1
