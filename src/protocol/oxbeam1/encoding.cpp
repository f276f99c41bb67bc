#include "protocol/oxbeam1/encoding.h"

#include "base/format.h"

namespace oxbeam1 {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Base64(std::span<const uint8_t> bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= uint32_t{bytes[i + 1]} << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(3 - rest, '=');
  }
  return out;
}

constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int StdValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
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

std::string Base64UrlNoPad(std::span<const uint8_t> bytes) { return Base64(bytes, kUrlAlphabet, false); }

std::string Base64Std(std::span<const uint8_t> bytes) { return Base64(bytes, kStdAlphabet, true); }

base::Result<base::Bytes> Base64StdDecode(std::string_view text) {
  if (text.size() % 4 != 0) return base::Errorf("illegal base64 data at input byte %d", text.size());
  base::Bytes out = base::Bytes::Empty();
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int padding = 0;
    if (i + 4 == text.size()) {
      if (text[i + 3] == '=') padding = 1;
      if (padding == 1 && text[i + 2] == '=') padding = 2;
    }
    uint32_t n = 0;
    for (int j = 0; j < 4; ++j) {
      int v = j < 4 - padding ? StdValue(text[i + j]) : 0;
      if (v < 0) return base::Errorf("illegal base64 data at input byte %d", i + j);
      n = n << 6 | uint32_t(v);
    }
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (padding < 2) out.push_back(static_cast<uint8_t>(n >> 8));
    if (padding < 1) out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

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
