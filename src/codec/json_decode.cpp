/*
 * Reads JSON text for the decoder with one byte of lookahead. Token() skips whitespace and holds
 * the next significant byte in token_ until Consume() clears pending_, so several methods can look
 * at the same byte before one takes it. Inside strings and numbers bytes come straight from in_,
 * which works only once the held byte has been consumed. Notice() has to be called before each
 * key, element, map value and closing bracket, since it reads the commas, colons and closers.
 * Strings land in text_ and byte lists in bytes_, and returned views last until that member is
 * next written.
 */
#include "codec/json_decode.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/utf8.h"
#include "codec/base64.h"
#include "codec/codec.h"
#include "codec/failure.h"

namespace codec {
namespace {

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Only gathers candidates: 1-2 passes here and is refused later by ReadNumberText.
bool IsNumberChar(uint8_t c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// Indexed by exponent. 1e22 is the largest power of ten a double holds exactly, and FloatOf relies
// on that exactness.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

JsonDecDriver::JsonDecDriver(Decoder& decoder, const JsonHandle& handle)
    : decoder_(decoder), in_(decoder.input()), handle_(handle) {}

template <typename... Args>
void JsonDecDriver::Failf(std::string_view format, const Args&... args) const {
  in_.Failf(format, args...);
}

// Drops a held byte; UncacheRead is the call that gives it back to the input.
void JsonDecDriver::reset() {
  pending_ = false;
  first_.clear();
}

uint8_t JsonDecDriver::Token() {
  if (!pending_) {
    uint8_t c;
    do {
      c = in_.ReadByte();
    } while (IsSpace(c));
    token_ = c;
    pending_ = true;
  }
  return token_;
}

void JsonDecDriver::Expect(char c) {
  uint8_t got = Token();
  if (got != static_cast<uint8_t>(c)) Failf("json: expect char '%c' but got char '%c'", c, static_cast<char>(got));
  Consume();
}

// Needs the first letter to be the held token. The remaining letters are read in one go before
// comparing, so "trux" fails after four bytes and the message can show all of them.
void JsonDecDriver::Literal(std::string_view word) {
  Consume();  // the first letter, already checked
  std::span<const uint8_t> rest = in_.ReadN(word.size() - 1);
  std::string_view got(reinterpret_cast<const char*>(rest.data()), rest.size());
  if (got != word.substr(1)) Failf("json: expecting %s: got %s", word, std::string(1, word[0]) + std::string(got));
}

// Accepts either closer without consuming it; whether it fits the open container is checked when
// Notice reports the end.
bool JsonDecDriver::CheckBreak() {
  uint8_t c = Token();
  return c == '}' || c == ']';
}

// Looks without consuming, so the matching read can follow. Numbers and booleans give kUnset.
ValueType JsonDecDriver::ContainerType() {
  switch (Token()) {
    case '"': return ValueType::kString;
    case '[': return ValueType::kArray;
    case '{': return ValueType::kMap;
    case 'n': return ValueType::kNil;
  }
  return ValueType::kUnset;
}

// A leading 'n' commits to null: "nul1" raises a failure instead of returning false.
bool JsonDecDriver::TryDecodeAsNil() {
  if (Token() != 'n') return false;
  Literal("null");
  return true;
}

// JSON states no count up front, so -1 is returned in place of a length. The entry pushed on
// first_ is popped by the kMapEnd notice.
int64_t JsonDecDriver::ReadMapStart() {
  Expect('{');
  first_.push_back(true);
  return -1;
}

int64_t JsonDecDriver::ReadArrayStart() {
  Expect('[');
  first_.push_back(true);
  return -1;
}

void JsonDecDriver::Notice(ContainerState state) {
  switch (state) {
    case ContainerState::kMapKey:
    case ContainerState::kArrayElem:
      // The first key or element has no comma before it; clearing the flag makes the next one
      // require it. With no container open, nothing is read.
      if (first_.empty() || first_.back()) {
        if (!first_.empty()) first_.back() = false;
      } else {
        Expect(',');
      }
      return;
    case ContainerState::kMapValue: return Expect(':');
    case ContainerState::kMapEnd:
    case ContainerState::kArrayEnd:
      Expect(state == ContainerState::kMapEnd ? '}' : ']');
      if (!first_.empty()) first_.pop_back();
      return;
  }
}

// Reads from in_ directly, so a space among the digits is an error and not skipped. Each digit
// shifts the result by four bits: 00e9 gives 0, 0, 0xe, 0xe9.
uint32_t JsonDecDriver::ReadHex4() {
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t c = in_.ReadByte();
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) Failf("json: unquoteStr: invalid hex char in \\u unicode sequence: %q", std::string(1, static_cast<char>(c)));
    r = r << 4 | static_cast<uint32_t>(v);
  }
  return r;
}

// Called with the backslash already read; appends the one character it stands for to text_.
void JsonDecDriver::ReadEscape() {
  uint8_t c = in_.ReadByte();
  switch (c) {
    case '"': case '\'': case '/': case '\\': text_ += static_cast<char>(c); return;
    case 'b': text_ += '\b'; return;
    case 'f': text_ += '\f'; return;
    case 'n': text_ += '\n'; return;
    case 'r': text_ += '\r'; return;
    case 't': text_ += '\t'; return;
    case 'u': break;
    default: Failf("json: unsupported escaped value: %c", static_cast<char>(c));
  }
  uint32_t r = ReadHex4();
  if (r >= 0xd800 && r <= 0xdfff) {
    // A surrogate needs a second \u escape: a high one then a low one make one
    // character, anything else one replacement character for both.
    std::span<const uint8_t> next = in_.ReadN(2);
    // The view lasts only until the next read, so it is checked before ReadHex4 reads on.
    if (next[0] != '\\' || next[1] != 'u') Failf("json: unquoteStr: invalid unicode sequence. Expecting \\u");
    uint32_t low = ReadHex4();
    // For d83d de00: 0x3d << 10 is 0xf400, the low half adds 0x200, and with 0x10000 the result is
    // 0x1f600.
    r = r <= 0xdbff && low >= 0xdc00 && low <= 0xdfff ? 0x10000 + ((r - 0xd800) << 10) + (low - 0xdc00) : 0xfffd;
  }
  base::AppendRune(text_, r);
}

// Expect leaves no byte held, so the direct reads start right after the quote and whitespace
// within the string is kept. An input that ends before the closing quote raises from ReadByte.
void JsonDecDriver::ReadString() {
  Expect('"');
  text_.clear();
  for (;;) {
    uint8_t c = in_.ReadByte();
    if (c == '"') return;
    if (c == '\\') {
      ReadEscape();
    } else {
      text_ += static_cast<char>(c);
    }
  }
}

// The view points into text_, so a caller that keeps the string must copy it before the next
// string or skipped value is read.
BytesView JsonDecDriver::DecodeStringAsBytes() {
  if (TryDecodeAsNil()) return {nullptr, 0, true};
  ReadString();
  return {reinterpret_cast<const uint8_t*>(text_.data()), text_.size(), false};
}

void JsonDecDriver::DecodeString(std::string& out) {
  BytesView v = DecodeStringAsBytes();
  out.assign(v.text());
}

// With RawBytesExt set, whatever value comes next is decoded and handed to the converter, a null
// included; otherwise the text is base64 or null.
BytesView JsonDecDriver::DecodeBytes() {
  if (handle_.RawBytesExt) {
    Any value;
    internal::DecodeAny(decoder_, value);
    // Starts the converter from a fresh list, so nothing of the previous value shows through.
    bytes_ = base::Bytes();
    if (base::Error err = handle_.RawBytesExt->UpdateExt(TargetRef::Of(bytes_), value)) Raise(err);
    return {bytes_.data(), bytes_.size(), bytes_.is_null()};
  }
  if (TryDecodeAsNil()) return {nullptr, 0, true};
  ReadString();
  if (base::Error err = Base64Decode(text_, bytes_)) {
    Failf("json: error decoding base64 binary '%s': %v", text_, err);
  }
  return {bytes_.data(), bytes_.size(), false};
}

bool JsonDecDriver::DecodeBool() {
  uint8_t c = Token();
  if (c == 't') {
    Literal("true");
    return true;
  }
  if (c == 'f') {
    Literal("false");
    return false;
  }
  Failf("json: decode bool: got first char %c", static_cast<char>(c));
}

// Digits accumulate in the mantissa (an overflow is noted, not raised), digits
// after the point lower the exponent, trailing zeros move into the exponent,
// and an explicit exponent is added.
void JsonDecDriver::ReadNumberText(Number& n, uint8_t first) {
  n.text.assign(1, static_cast<char>(first));
  uint8_t c;
  // A number has no terminator of its own, so the end of the input ends it instead of raising.
  while (in_.TryReadByte(c)) {
    if (!IsNumberChar(c)) {
      // The byte after the number belongs to someone else and becomes the held token, for instance
      // a comma or the closing quote of a quoted number. Whitespace can be dropped, as Token()
      // would skip it anyway.
      if (!IsSpace(c)) {
        token_ = c;  // what follows the number
        pending_ = true;
      }
      break;
    }
    n.text += static_cast<char>(c);
  }
  size_t i = 0;
  const std::string& t = n.text;
  if (t[i] == '-') {
    n.negative = true;
    ++i;
  }
  size_t digits = 0;
  for (bool after_point = false; i < t.size(); ++i) {
    char d = t[i];
    if (d == '.' && !after_point) {
      after_point = n.point = true;
      continue;
    }
    if (d < '0' || d > '9') break;
    ++digits;
    uint64_t v = static_cast<uint64_t>(d - '0');
    // Tests whether mantissa * 10 + v still fits, without computing it. With mantissa
    // 1844674407370955161 a 5 is accepted and gives the uint64 maximum, while a 6 sets overflow.
    if (n.overflow || n.mantissa > (std::numeric_limits<uint64_t>::max() - v) / 10) {
      n.overflow = true;
      // A dropped digit before the point still makes the number ten times larger; one after the
      // point changes only precision.
      if (!after_point) ++n.exponent;
      continue;
    }
    n.mantissa = n.mantissa * 10 + v;
    if (after_point) --n.exponent;
  }
  // Reached by a lone "-" or by "-e5".
  if (digits == 0) Failf("json: decNum: got first char '%c'", static_cast<char>(first));
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    n.explicit_exponent = true;
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    int e = 0;
    size_t start = i;
    // The cap keeps e * 10 + 9 within an int however many digits the exponent has.
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) e = std::min(e * 10 + (t[i] - '0'), 100000);
    if (i == start) Failf("json: decNum: got first char '%c'", static_cast<char>(first));
    n.exponent += negative ? -e : e;
  }
  // Characters left over mean the gathered text was no number, as in 1.2.3 or 1-2.
  if (i != t.size()) Failf("json: decNum: got first char '%c'", static_cast<char>(first));
  // Zero is treated apart because the loop below would never end on it; 0.00 and 0e5 both become
  // mantissa 0, exponent 0.
  if (n.mantissa == 0) {
    n.exponent = 0;
  } else {
    // Makes 1.0 (10, exponent -1) into 1, exponent 0, so it still counts as an integer, while 1.50
    // ends as 15, exponent -1.
    while (n.mantissa % 10 == 0) {
      n.mantissa /= 10;
      ++n.exponent;
    }
  }
}

// Accepts a number inside quotes as well, so "12" reads as 12. The text must begin with a digit or
// a minus; a leading plus or point is refused.
JsonDecDriver::Number JsonDecDriver::ReadNumber() {
  Number n;
  uint8_t first = Token();
  Consume();
  bool quoted = first == '"';
  if (quoted) first = in_.ReadByte();
  if (first != '-' && (first < '0' || first > '9')) Failf("json: decNum: got first char '%c'", static_cast<char>(first));
  ReadNumberText(n, first);
  if (quoted) Expect('"');
  return n;
}

// Gives the magnitude only; the callers apply the sign. Trailing zeros are already stripped, so a
// negative exponent means a nonzero digit after the point.
uint64_t JsonDecDriver::IntegerOf(const Number& n) {
  if (n.overflow) Failf("json: overflow integer after: %v", n.text);
  if (n.exponent < 0) Failf("json: fractional integer");
  uint64_t v = n.mantissa;
  // Even a huge exponent ends quickly: the mantissa is nonzero here, so multiplying by ten soon
  // hits the overflow check. 1e30 fails once v is 10^19.
  for (int i = 0; i < n.exponent; ++i) {
    if (v > std::numeric_limits<uint64_t>::max() / 10) Failf("json: overflow integer");
    v *= 10;
  }
  return v;
}

// A width of 0 means 64 bits.
int64_t JsonDecDriver::DecodeInt(int bits) {
  Number n = ReadNumber();
  uint64_t magnitude = IntegerOf(n);
  int width = bits > 0 ? bits : 64;
  uint64_t limit = uint64_t{1} << (width - 1);
  // The negative side reaches one further: for 8 bits the limit is 128, so -128 passes and 128
  // fails.
  if (n.negative ? magnitude > limit : magnitude >= limit) Failf("json: overflow %v bits: %s", width, n.text);
  // Subtracting as unsigned lets the magnitude 2^63 become the smallest int64; negating it as a
  // signed value would overflow.
  return n.negative ? static_cast<int64_t>(uint64_t{0} - magnitude) : static_cast<int64_t>(magnitude);
}

uint64_t JsonDecDriver::DecodeUint(int bits) {
  Number n = ReadNumber();
  if (n.negative) Failf("json: unsigned integer cannot be negative");
  uint64_t v = IntegerOf(n);
  // A shift by 64 is undefined, so full width is left out; every uint64 fits there. For 8 bits,
  // 300 >> 8 is 1 and fails.
  if (bits > 0 && bits < 64 && (v >> bits) != 0) Failf("json: overflow %v bits: %s", bits, n.text);
  return v;
}

double JsonDecDriver::FloatOf(const Number& n) {
  // Mantissa and power of ten are both exact doubles here, so the single multiplication or
  // division rounds once and gives the nearest double. 1.25e-3 is computed as 125 / 1e5.
  if (!n.overflow && n.mantissa < (uint64_t{1} << 52) && n.exponent >= -22 && n.exponent <= 22) {
    double f = static_cast<double>(n.mantissa);
    f = n.exponent >= 0 ? f * kPowersOfTen[n.exponent] : f / kPowersOfTen[-n.exponent];
    return n.negative ? -f : f;
  }
  double f = 0;
  // Everything else is parsed from the full text, since the mantissa may have lost digits. These
  // failures carry no read position.
  auto r = std::from_chars(n.text.data(), n.text.data() + n.text.size(), f);
  if (r.ec == std::errc::result_out_of_range) {
    RaiseText(base::Format("parse float: %s, %v", n.text, "value out of range"));
  }
  if (r.ec != std::errc() || r.ptr != n.text.data() + n.text.size()) {
    RaiseText(base::Format("parse float: %s, %v", n.text, "invalid syntax"));
  }
  return f;
}

// Returns a double even for a 32-bit target and only checks the range: 1e39 exceeds FLT_MAX and
// fails.
double JsonDecDriver::DecodeFloat(bool check32) {
  Number n = ReadNumber();
  double f = FloatOf(n);
  if (check32 && std::isfinite(f) && std::fabs(f) > FLT_MAX) Failf("json: overflow float32: %v, %s", f, n.text);
  return f;
}

// Picks the type from the text alone. For a container only the type is set and the bracket stays
// held, so ReadArrayStart or ReadMapStart must follow.
void JsonDecDriver::DecodeNaked(Naked& out) {
  out.has_data = true;
  switch (Token()) {
    case 'n':
      Literal("null");
      out.type = ValueType::kNil;
      return;
    case 't':
    case 'f':
      out.type = ValueType::kBool;
      out.b = DecodeBool();
      return;
    case '"':
      out.type = ValueType::kString;
      out.bytes = DecodeStringAsBytes();
      return;
    case '[': out.type = ValueType::kArray; return;
    case '{': out.type = ValueType::kMap; return;
  }
  Number n = ReadNumber();
  // The spelling decides: 1.0 and 1e2 become floats here, although DecodeInt would accept both.
  bool integral = !n.point && !n.explicit_exponent && !n.overflow;
  if (integral) {
    uint64_t v = n.mantissa;
    // Puts back the zeros ReadNumberText moved out: 100 arrives as mantissa 1, exponent 2.
    for (int i = 0; i < n.exponent && integral; ++i) {
      integral = v <= std::numeric_limits<uint64_t>::max() / 10;
      v *= 10;
    }
    // A negative number below -2^63 fits no integer type and falls through to the float.
    if (integral && n.negative && v <= uint64_t{1} << 63) {
      out.type = ValueType::kInt;
      out.i = static_cast<int64_t>(uint64_t{0} - v);
      return;
    }
    if (integral && !n.negative) {
      out.u = v;
      out.type = handle_.SignedInteger ? ValueType::kInt : ValueType::kUint;
      out.i = static_cast<int64_t>(v);
      return;
    }
  }
  out.type = ValueType::kFloat;
  out.f = FloatOf(n);
}

// The text carries no tag, so the caller's tag is returned. Without an ext the target must be a
// RawExt, which takes the decoded value.
uint64_t JsonDecDriver::DecodeExt(TargetRef target, uint64_t tag, const Ext* ext) {
  Any value;
  internal::DecodeAny(decoder_, value);
  if (ext != nullptr) {
    if (base::Error err = ext->UpdateExt(target, value)) Raise(err);
  } else {
    RawExt* raw = static_cast<RawExt*>(target.target);
    raw->Tag = tag;
    raw->Value = std::make_shared<Any>(std::move(value));
  }
  return tag;
}

// While pending_ is set, token_ is the last byte read from in_, so giving back one byte is enough.
void JsonDecDriver::UncacheRead() {
  if (!pending_) return;
  in_.Unread();
  pending_ = false;
}

// Skips without recursion, keeping the open brackets on a heap stack.
void JsonDecDriver::Skip() {
  // Holds the closer each open bracket needs: [1, {"q": null}] grows it to ] and then }, and the
  // value ends when it is empty again.
  std::vector<uint8_t> closers;
  do {
    uint8_t c = Token();
    // Separators are stepped over without checking their place; outside a container they reach
    // ReadNumber and fail.
    if (!closers.empty() && (c == ',' || c == ':')) {
      Consume();
    } else if (c == '{' || c == '[') {
      Consume();
      closers.push_back(c == '{' ? '}' : ']');
    } else if (c == '}' || c == ']') {
      if (closers.empty() || closers.back() != c) {
        Failf("json: expect char '%c' but got char '%c'", closers.empty() ? '"' : static_cast<char>(closers.back()),
              static_cast<char>(c));
      }
      Consume();
      closers.pop_back();
    } else if (c == '"') {
      // Reading the whole string keeps brackets inside it from being counted; it overwrites text_.
      ReadString();
    } else if (c == 'n' || c == 't' || c == 'f') {
      Literal(c == 'n' ? "null" : c == 't' ? "true" : "false");
    } else {
      ReadNumber();
    }
  } while (!closers.empty());
}

std::unique_ptr<DecDriver> JsonHandle::newDecDriver(Decoder& decoder) const {
  return std::make_unique<JsonDecDriver>(decoder, *this);
}

}  // namespace codec
