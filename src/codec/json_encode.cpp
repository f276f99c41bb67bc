/*
 * Writes values as JSON text to the encoder's output as the calls arrive. Scalars go out at once,
 * while the start calls push an entry on levels_ and Notice() uses the top entry to place commas,
 * colons, line breaks and the closing bracket. Each start therefore needs a matching end notice,
 * which pops the entry. Values that go through a converter are handed back to the encoder as an
 * Any and come out through this same driver.
 */
#include "codec/json_encode.h"

#include <charconv>
#include <cmath>
#include <string>

#include "base/utf8.h"
#include "codec/base64.h"
#include "codec/codec.h"
#include "codec/failure.h"

namespace codec {
namespace {

// Invalid UTF-8 bytes become U+FFFD, or with `keep_invalid` are copied as
// they are.
std::string Quote(std::string_view s, bool keep_invalid = false) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    uint8_t b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          if (b < 0x20 || b == '&' || b == '<' || b == '>') {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 15];
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    size_t n = 0;
    int32_t rune = base::DecodeRune(s.substr(i), &n);
    if (rune < 0) {
      if (keep_invalid) {
        out += s[i];
      } else {
        out += "\\ufffd";
      }
      // Moves on by one byte only, since the next one may start a valid character.
      ++i;
    } else if (rune == 0x2028 || rune == 0x2029) {
      // Valid in JSON, but JavaScript treats U+2028 and U+2029 as line terminators, so they are
      // escaped.
      out += rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
  return out;
}

// Works in the argument's own type: 0.1f gives 1E-01, where widening it to double first would
// print the extra digits of 0.10000000149011612.
template <typename F>
std::string FloatText(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back exactly; the longest
  // double takes 24 characters, so the buffer suffices.
  auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  std::string out(buf, r.ptr);
  if (size_t e = out.find('e'); e != std::string::npos) out[e] = 'E';
  return out;
}

// 2^53 is 9007199254740992; past it a double can no longer hold every integer.
constexpr uint64_t kFloatPrecision = uint64_t{1} << 53;

}  // namespace

JsonEncDriver::JsonEncDriver(Encoder& encoder, const JsonHandle& handle)
    : encoder_(encoder), out_(encoder.output()), handle_(handle) {}

void JsonEncDriver::Write(std::string_view text) { out_.Write(text); }

void JsonEncDriver::EncodeNil() { Write("null"); }
void JsonEncDriver::EncodeBool(bool v) { Write(v ? "true" : "false"); }

// 'A' quotes every integer and 'L' only those a double might round; with other settings the digits
// stay bare. A minus sign goes inside the quotes.
void JsonEncDriver::WriteInteger(std::string_view digits, bool beyond_float_precision) {
  bool quote = handle_.IntegerAsString == 'A' || (handle_.IntegerAsString == 'L' && beyond_float_precision);
  if (quote) Write("\"");
  Write(digits);
  if (quote) Write("\"");
}

void JsonEncDriver::EncodeInt(int64_t v) {
  // Negating as unsigned also works for the smallest int64, whose magnitude fits no int64.
  uint64_t magnitude = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  WriteInteger(std::to_string(v), magnitude > kFloatPrecision);
}

void JsonEncDriver::EncodeUint(uint64_t v) { WriteInteger(std::to_string(v), v > kFloatPrecision); }
void JsonEncDriver::EncodeFloat32(float v) { Write(FloatText(v)); }
void JsonEncDriver::EncodeFloat64(double v) { Write(FloatText(v)); }
void JsonEncDriver::EncodeString(std::string_view v) { Write(Quote(v)); }
void JsonEncDriver::EncodeKeptName(std::string_view v) { Write(Quote(v, /*keep_invalid=*/true)); }

// Without raw the bytes are written as text. With it they go through RawBytesExt when one is set,
// and the converted value can then be of any kind.
void JsonEncDriver::EncodeStringBytes(bool raw, std::span<const uint8_t> v) {
  if (!raw) return EncodeString(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
  if (handle_.RawBytesExt) {
    base::Bytes bytes(v);
    base::Result<Any> converted = handle_.RawBytesExt->ConvertExt(ValueRef::Of(bytes));
    if (!converted.ok()) Raise(converted.error());
    return internal::EncodeAny(encoder_, *converted);
  }
  Write("\"" + Base64Encode(v) + "\"");
}

// The count is not needed, as JSON marks the end with a bracket.
void JsonEncDriver::EncodeArrayStart(size_t) {
  Write("[");
  levels_.push_back({});
}

void JsonEncDriver::EncodeMapStart(size_t) {
  Write("{");
  levels_.push_back({});
}

void JsonEncDriver::EncodeExt(ValueRef value, uint64_t, const Ext& ext) {
  base::Result<Any> converted = ext.ConvertExt(value);
  if (!converted.ok()) Raise(converted.error());
  internal::EncodeAny(encoder_, *converted);
}

// The tag is not written; an absent value becomes null.
void JsonEncDriver::EncodeRawExt(const RawExt& value) {
  if (value.Value == nullptr) return EncodeNil();
  internal::EncodeAny(encoder_, *value.Value);
}

// Nothing is quoted or checked, so the bytes must already be JSON that fits this place.
void JsonEncDriver::EncodeAsis(std::span<const uint8_t> bytes) { out_.Write(bytes); }

// A positive Indent counts spaces per level, a negative one tabs, and 0 keeps everything on one
// line. Indent 2 at depth 2 gives four spaces.
void JsonEncDriver::NewLine(size_t depth) {
  if (handle_.Indent == 0) return;
  std::string line = "\n";
  int per_level = handle_.Indent > 0 ? handle_.Indent : -handle_.Indent;
  line.append(depth * static_cast<size_t>(per_level), handle_.Indent > 0 ? ' ' : '\t');
  Write(line);
}

void JsonEncDriver::Notice(ContainerState state) {
  // A value outside any container has no separators.
  if (levels_.empty()) return;
  Level& level = levels_.back();
  switch (state) {
    case ContainerState::kMapKey:
    case ContainerState::kArrayElem:
      if (!level.first) Write(",");
      level.first = false;
      NewLine(levels_.size());
      return;
    case ContainerState::kMapValue:
      Write(handle_.Indent != 0 ? ": " : ":");
      return;
    case ContainerState::kMapEnd:
    case ContainerState::kArrayEnd: {
      // Read before pop_back, which destroys the entry that level refers to.
      bool empty = level.first;
      levels_.pop_back();
      // The depth is now one less, which lines the closer up with the line that opened the
      // container; an empty one stays [] or {}.
      if (!empty) NewLine(levels_.size());
      Write(state == ContainerState::kMapEnd ? "}" : "]");
      return;
    }
  }
}

std::unique_ptr<EncDriver> JsonHandle::newEncDriver(Encoder& encoder) const {
  return std::make_unique<JsonEncDriver>(encoder, *this);
}

}  // namespace codec
