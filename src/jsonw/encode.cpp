/*
 * Turns a Value tree into JSON text by appending to a single string. Encode starts an Encoder at
 * depth 0; Append chooses the form by kind and passes arrays and objects to helpers that call it
 * again one level deeper. NaN, infinities and too deep nesting are errors, and the first one ends
 * the walk, so Encode returns it in place of the partly written text. Members come out in the
 * order the Object yields them, as nothing here sorts.
 */
#include <charconv>
#include <cmath>

#include "base/format.h"
#include "base/utf8.h"
#include "jsonw/codec.h"

namespace jsonw {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendBase64(std::string& out, std::span<const uint8_t> data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  // One or two bytes remain, and padding fills the group to four characters: 0x4d alone gives
  // "TQ==", 0x4d 0x61 gives "TWE=".
  if (size_t rest = data.size() - i; rest > 0) {
    uint32_t v = data[i] << 16 | (rest == 2 ? data[i + 1] << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
}

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    const int32_t rune = base::DecodeRune(s.substr(i), &n);
    // Only one byte is skipped, whatever n holds, so valid text right after a bad byte is kept and
    // two bad bytes in a row give two escapes.
    if (rune < 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    i += n;
    // Each continue goes on with the for loop, past the general escaping below.
    switch (rune) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0x2028: out += "\\u2028"; continue;
      case 0x2029: out += "\\u2029"; continue;
      default: break;
    }
    if (rune < 0x20 || rune == '<' || rune == '>' || rune == '&') {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out.append(s.substr(i - n, n));
    }
  }
  out += '"';
}

base::Error AppendFloat(std::string& out, double d) {
  if (std::isnan(d)) return base::NewError("json: unsupported value: NaN");
  if (std::isinf(d)) return base::Errorf("json: unsupported value: %sInf", d > 0 ? "+" : "-");
  const double magnitude = std::fabs(d);
  // Zero is also below 1e-6 but has to stay "0". The upper bound keeps fixed text to at most 21
  // digits before the point, well within buf.
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof(buf), d,
                              exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buf, result.ptr);
  // One-digit negative exponents are written without the leading zero: 5e-7.
  if (size_t n = text.size(); exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    // to_chars writes at least two exponent digits: for 5e-07, n is 5 and index 3 goes, leaving
    // 5e-7. 1e-10 does not match and stays.
    text.erase(n - 2, 1);
  }
  out += text;
  return {};
}

class Encoder {
 public:
  explicit Encoder(std::string_view indent) : indent_(indent) {}

  base::Error Append(std::string& out, const Value& v, int depth) {
    // The outermost value has depth 0, so depth 1000 still passes and 1001 fails. This bounds the
    // recursion.
    if (depth > kMaxDepth) return base::NewError("json: unsupported value: nested too deep (a cycle?)");
    switch (v.kind()) {
      case Value::Kind::kNull: out += "null"; return {};
      case Value::Kind::kBool: out += *v.get<bool>() ? "true" : "false"; return {};
      case Value::Kind::kNumberText: out += v.get<NumberText>()->text; return {};
      case Value::Kind::kFloat: return AppendFloat(out, *v.get<double>());
      case Value::Kind::kInt: out += std::to_string(*v.get<int64_t>()); return {};
      case Value::Kind::kUint: out += std::to_string(*v.get<uint64_t>()); return {};
      case Value::Kind::kString: AppendString(out, *v.get<std::string>()); return {};
      case Value::Kind::kBytes:
        out += '"';
        AppendBase64(out, v.get<base::Bytes>()->span());
        out += '"';
        return {};
      case Value::Kind::kArray: return AppendArray(out, *v.array(), depth);
      case Value::Kind::kObject: return AppendObject(out, *v.object(), depth);
    }
    return {};
  }

 private:
  void NewLine(std::string& out, int depth) {
    if (indent_.empty()) return;
    out += '\n';
    for (int i = 0; i < depth; ++i) out += indent_;
  }

  base::Error AppendArray(std::string& out, const Array& array, int depth) {
    out += '[';
    for (size_t i = 0; i < array.size(); ++i) {
      if (i > 0) out += ',';
      NewLine(out, depth + 1);
      TARN_RETURN_IF_ERROR(Append(out, array[i], depth + 1));
    }
    // The closing bracket goes back to the array's own level. An empty array gets no line break
    // and stays "[]" even with an indent.
    if (!array.empty()) NewLine(out, depth);
    out += ']';
    return {};
  }

  base::Error AppendObject(std::string& out, const Object& object, int depth) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : object) {
      if (!first) out += ',';
      first = false;
      NewLine(out, depth + 1);
      AppendString(out, key);
      out += indent_.empty() ? ":" : ": ";
      TARN_RETURN_IF_ERROR(Append(out, member, depth + 1));
    }
    if (!object.empty()) NewLine(out, depth);
    out += '}';
    return {};
  }

  // Not owned: the text must outlive the Encoder, which Encode uses only within one expression.
  std::string_view indent_;
};

}  // namespace

base::Result<std::string> Encode(const Value& value, std::string_view indent) {
  std::string out;
  TARN_RETURN_IF_ERROR(Encoder(indent).Append(out, value, 0));
  return out;
}

}  // namespace jsonw
