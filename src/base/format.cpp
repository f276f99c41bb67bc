/*
 * Renders a printf-like format string and its arguments as text appended to the caller's string.
 * AppendFormatArgs parses a directive into a FormatSpec and passes it to the next argument, while
 * the functions of format_internal turn one kind of value into text for such a spec. They build
 * the text first and leave the width to AppendPadded. A mistake in the format raises no error: it
 * shows in the output as a mark that starts with %!, and formatting goes on where it can.
 */
#include "base/format.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace base {
namespace format_internal {
namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte character
// counts once.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Decides what Quote may write as it is. Besides the control ranges it refuses runes that a reader
// could not see or that break a line: the soft hyphen, the line and paragraph separators, the byte
// order mark and two noncharacters.
bool IsPrintableRune(int32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r >= 0x80 && r <= 0x9F) return false;
  if (r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF || r == 0xFFFE || r == 0xFFFF) return false;
  return true;
}

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

void AppendHexByte(std::string& out, unsigned char c) {
  out += kHexLower[c >> 4];
  out += kHexLower[c & 15];
}

// Text between backquotes has no escapes, so whatever would need one rules the form out: invalid
// UTF-8, a backquote, or a control character below 0x20 other than tab.
bool CanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len;
    int32_t r = DecodeRune(s.substr(i), &len);
    if (r < 0) return false;
    if (r == '`' || r == 0xFEFF) return false;
    if (r < 0x20 && r != '\t') return false;
    if (r == 0x7F) return false;
    i += len;
  }
  return true;
}

}  // namespace

// Escapes just the quote in use, so a single quote inside double quotes stands as it is. With
// ascii_only the runes from 0x80 up are escaped too, printable or not.
std::string Quote(std::string_view s, char quote, bool ascii_only) {
  std::string out;
  out.reserve(s.size() + 2);
  out += quote;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    int32_t r = DecodeRune(s.substr(i), &len);
    // An invalid byte is shown by its value, 0xFF as \xff, and skipped alone, so that decoding
    // picks up again at the very next byte.
    if (r < 0) {
      out += "\\x";
      AppendHexByte(out, static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    i += len;
    if (r == quote || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
      continue;
    }
    if (IsPrintableRune(r) && !(ascii_only && r >= 0x80)) {
      AppendRune(out, static_cast<uint32_t>(r));
      continue;
    }
    // Inside this switch, continue goes on with the outer loop: what follows it sees just the
    // runes without a short escape.
    switch (r) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    // The longest escape is \U and eight digits, 10 characters, which fits with its terminator.
    char buf[12];
    if (r < 0x20 || r == 0x7F) {
      out += "\\x";
      AppendHexByte(out, static_cast<unsigned char>(r));
    } else if (r < 0x10000) {
      std::snprintf(buf, sizeof(buf), "\\u%04x", static_cast<unsigned>(r));
      out += buf;
    } else {
      std::snprintf(buf, sizeof(buf), "\\U%08x", static_cast<unsigned>(r));
      out += buf;
    }
  }
  out += quote;
  return out;
}

// The width counts code points, not bytes: with width 5, "ab" gets three fill characters. Text as
// wide or wider is left whole. Left-justified text is filled with blanks even if the zero flag is
// set, since zeros after a number would change its value.
void AppendPadded(std::string& out, std::string_view text, const FormatSpec& spec) {
  size_t runes = spec.width > 0 ? RuneCount(text) : 0;
  size_t pad = spec.width > 0 && runes < static_cast<size_t>(spec.width) ? spec.width - runes : 0;
  if (pad == 0) {
    out += text;
  } else if (spec.minus) {
    out += text;
    out.append(pad, ' ');
  } else {
    out.append(pad, spec.zero ? '0' : ' ');
    out += text;
  }
}

// Gives, for verb d and the string hi, %!d( then the type name, then =hi). The width is not
// applied.
void AppendBadVerb(std::string& out, const FormatSpec& spec, const std::string& type,
                   const std::string& value_text) {
  out += "%!";
  out += spec.verb;
  out += "(";
  out += type;
  out += "=";
  out += value_text;
  out += ")";
}

void AppendUnformattable(std::string& out, const FormatSpec& spec, const std::string& type) {
  out += "%!";
  out += spec.verb;
  out += "(";
  out += type;
  out += ")";
}

void AppendNil(std::string& out, const FormatSpec& spec, const std::string& type) {
  if (spec.verb == 'v' || spec.verb == 's') {
    AppendPadded(out, "<nil>", spec);
  } else if (spec.verb == 'p') {
    AppendPadded(out, "0x0", spec);
  } else {
    out += "%!";
    out += spec.verb;
    out += "(<nil>)";
  }
}

void AppendBool(std::string& out, bool v, const FormatSpec& spec, const std::string& type) {
  const char* text = v ? "true" : "false";
  if (spec.verb == 'v' || spec.verb == 't') return AppendPadded(out, text, spec);
  AppendBadVerb(out, spec, type, text);
}

// The sign comes apart from the magnitude, so the lowest int64_t, whose magnitude 2^63 does not
// fit its own type, needs no special case.
void AppendInteger(std::string& out, uint64_t magnitude, bool negative, const FormatSpec& spec,
                   const std::string& type) {
  int base = 10;
  const char* digits = kHexLower;
  std::string prefix;
  switch (spec.verb) {
    case 'v':
    case 'd':
      break;
    case 'b':
      base = 2;
      if (spec.sharp) prefix = "0b";
      break;
    case 'o':
      base = 8;
      if (spec.sharp) prefix = "0";
      break;
    case 'O':
      base = 8;
      prefix = "0o";
      break;
    case 'x':
      base = 16;
      if (spec.sharp) prefix = "0x";
      break;
    case 'X':
      base = 16;
      digits = kHexUpper;
      if (spec.sharp) prefix = "0X";
      break;
    case 'c': {
      std::string s;
      // A value that cannot be a code point becomes U+FFFD, the replacement character.
      AppendRune(s, negative || magnitude > 0x10FFFF ? 0xFFFD : static_cast<uint32_t>(magnitude));
      return AppendPadded(out, s, spec);
    }
    case 'q': {
      std::string s;
      AppendRune(s, negative || magnitude > 0x10FFFF ? 0xFFFD : static_cast<uint32_t>(magnitude));
      return AppendPadded(out, Quote(s, '\'', spec.plus), spec);
    }
    case 'U': {
      char buf[24];
      // At least four digits, so 0x41 gives U+0041, and with the sharp flag U+0041 'A'.
      std::snprintf(buf, sizeof(buf), "U+%04llX", static_cast<unsigned long long>(magnitude));
      std::string s = buf;
      if (spec.sharp && !negative && magnitude <= 0x10FFFF && IsPrintableRune(static_cast<int32_t>(magnitude))) {
        s += " '";
        AppendRune(s, static_cast<uint32_t>(magnitude));
        s += "'";
      }
      return AppendPadded(out, s, spec);
    }
    default: {
      std::string value = negative ? "-" : "";
      value += std::to_string(magnitude);
      return AppendBadVerb(out, spec, type, value);
    }
  }
  // Digits are written from the end backwards, lowest first. The longest case is base 2, with 64
  // digits.
  char buf[72];
  int w = sizeof(buf);
  uint64_t v = magnitude;
  if (v == 0) {
    // Zero with an explicit precision of 0 has no digits at all; the loop below would give none
    // for zero in any case.
    if (spec.precision != 0) buf[--w] = '0';
  } else {
    while (v > 0) {
      buf[--w] = digits[v % static_cast<uint64_t>(base)];
      v /= static_cast<uint64_t>(base);
    }
  }
  std::string body(buf + w, sizeof(buf) - w);
  if (spec.precision > 0 && body.size() < static_cast<size_t>(spec.precision)) {
    body.insert(0, spec.precision - body.size(), '0');
  }
  std::string sign = negative ? "-" : spec.plus ? "+" : spec.space ? " " : "";
  std::string head = sign + prefix;
  // Zeros for the width go between the sign or prefix and the digits: -42 in width 6 has 3
  // characters, so 3 zeros go in and give -00042. A given precision turns this off.
  if (spec.zero && !spec.minus && spec.precision < 0 && spec.width > 0) {
    size_t total = head.size() + body.size();
    if (total < static_cast<size_t>(spec.width)) body.insert(0, spec.width - total, '0');
  }
  // The zeros are in place by now. Without clearing the flag, width 6 with precision 3 would fill
  // 42 up to 000042 instead of three blanks and 042.
  FormatSpec pad = spec;
  pad.zero = false;
  AppendPadded(out, head + body, pad);
}

namespace {

// Shortest decimal digits of v and its decimal point position (digits * 10^(dp - nd)).
struct Decimal {
  std::string digits;
  // How many digits stand before the decimal point; zero or negative for values below 0.1.
  int dp = 0;
};

// Takes the digits from the scientific form: 1234.5 is written 1.2345e+03, which gives digits
// 12345 and dp 4. A negative precision asks for the shortest digits that read back as the same
// value; otherwise it counts the digits after the first one.
Decimal ShortestDigits(double v, bool is_float32, int precision) {
  char buf[64];
  std::to_chars_result r;
  if (precision < 0) {
    // Shortened as a float: widened to double, 0.1f would need many more digits to be told from
    // its neighbours than the 0.1 wanted here.
    r = is_float32 ? std::to_chars(buf, buf + sizeof(buf), static_cast<float>(v), std::chars_format::scientific)
                   : std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  } else {
    r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific, precision);
  }
  std::string_view s(buf, r.ptr - buf);
  Decimal d;
  size_t e = s.find('e');
  for (char c : s.substr(0, e)) {
    if (c >= '0' && c <= '9') d.digits += c;
  }
  int exp = 0;
  // from_chars accepts a minus sign but no plus, so a plus is stepped over.
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exp);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  // The scientific form has one digit before its point, hence the 1. Dropping zeros at the end
  // leaves dp right, because it counts from the front.
  d.dp = exp + 1;
  if (d.digits == "0") d.dp = 1;
  return d;
}

std::string ExponentForm(const Decimal& d, int prec_digits, char e_char) {
  std::string s;
  s += d.digits[0];
  std::string frac = d.digits.substr(1);
  if (prec_digits >= 0 && static_cast<int>(frac.size()) < prec_digits) frac.append(prec_digits - frac.size(), '0');
  if (!frac.empty()) {
    s += '.';
    s += frac;
  }
  int exp = d.digits == "0" ? 0 : d.dp - 1;
  s += e_char;
  s += exp < 0 ? '-' : '+';
  int a = exp < 0 ? -exp : exp;
  // The exponent has at least two digits: 1e+07.
  if (a < 10) s += '0';
  s += std::to_string(a);
  return s;
}

// The three cases by example: digits 5 with dp -1 give 0.05, digits 12 with dp 4 give 1200, and
// digits 12345 with dp 4 give 1234.5.
std::string PlainForm(const Decimal& d) {
  std::string s;
  if (d.dp <= 0) {
    s = "0." + std::string(-d.dp, '0') + d.digits;
  } else if (d.dp >= static_cast<int>(d.digits.size())) {
    s = d.digits + std::string(d.dp - d.digits.size(), '0');
  } else {
    s = d.digits.substr(0, d.dp) + "." + d.digits.substr(d.dp);
  }
  return s;
}

}  // namespace

void AppendFloat(std::string& out, double v, bool is_float32, const FormatSpec& spec, const std::string& type) {
  char verb = spec.verb;
  if (verb != 'v' && verb != 'g' && verb != 'G' && verb != 'e' && verb != 'E' && verb != 'f' && verb != 'F') {
    // A verb that floats do not know shows the value as a default spec prints it. The default verb
    // of FormatSpec must be one of those tested above, or this call would repeat without end.
    FormatSpec plain;
    std::string value;
    AppendFloat(value, v, is_float32, plain, type);
    return AppendBadVerb(out, spec, type, value);
  }
  std::string body;
  // Taken from the sign bit, not from v < 0, so negative zero keeps its minus sign.
  bool negative = std::signbit(v);
  double a = std::fabs(v);
  if (std::isnan(v)) {
    body = "NaN";
    negative = false;
  } else if (std::isinf(v)) {
    body = "Inf";
  } else if (verb == 'e' || verb == 'E') {
    int prec = spec.precision < 0 ? 6 : spec.precision;
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof(buf), a, std::chars_format::scientific, prec);
    body.assign(buf, r.ptr);
    if (verb == 'E') body[body.find('e')] = 'E';
  } else if (verb == 'f' || verb == 'F') {
    int prec = spec.precision < 0 ? 6 : spec.precision;
    // Has room for the largest double at the default precision: 309 digits, the point and 6
    // decimals make 316 characters.
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof(buf), a, std::chars_format::fixed, prec);
    if (r.ec != std::errc()) {
      body = std::to_string(a);
    } else {
      body.assign(buf, r.ptr);
    }
  } else {
    // %v and %g: shortest (or `precision` significant) digits, exponent form
    // when the exponent is below -4 or at least the precision (6 when shortest).
    int prec = spec.precision;
    // At least one significant digit is needed, so precision 0 counts as 1.
    if (prec == 0) prec = 1;
    // The precision here counts all significant digits, while ShortestDigits counts those after
    // the first, hence the 1 taken off.
    Decimal d = ShortestDigits(a, is_float32, prec < 0 ? -1 : prec - 1);
    int eprec = prec < 0 ? 6 : prec;
    // The limit comes down to the digits there are, but just when they reach the decimal point, so
    // a whole number that lost zeros at its end, such as 100 at precision 3, keeps limit 3 and
    // prints as 100.
    if (prec >= 0 && eprec > static_cast<int>(d.digits.size()) && static_cast<int>(d.digits.size()) >= d.dp) {
      eprec = static_cast<int>(d.digits.size());
    }
    int exp = d.dp - 1;
    if (d.digits == "0") exp = 0;
    // For shortest digits, 100000 has exponent 5 and stays plain, while 1234567 has exponent 6 and
    // gives 1.234567e+06. At the low end 0.0001 stays plain and 0.00001 gives 1e-05.
    if (exp < -4 || exp >= eprec) {
      body = ExponentForm(d, -1, verb == 'G' ? 'E' : 'e');
    } else {
      body = PlainForm(d);
    }
  }
  std::string sign = negative ? "-" : spec.plus ? "+" : spec.space ? " " : "";
  // Infinity and NaN are filled with blanks instead, as zeros before a word make no number.
  if (spec.zero && !spec.minus && spec.width > 0 && std::isfinite(v)) {
    size_t total = sign.size() + body.size();
    if (total < static_cast<size_t>(spec.width)) body.insert(0, spec.width - total, '0');
  } else if (std::isinf(v) && sign.empty()) {
    // Positive infinity shows its sign even without the plus flag; with the space flag it has the
    // blank instead.
    sign = "+";
  }
  FormatSpec pad = spec;
  pad.zero = false;
  AppendPadded(out, sign + body, pad);
}

namespace {

// The precision limits the bytes shown, not the hex digits. For the text hi, the plain form is
// 6869, the space flag gives 68 69, the sharp flag 0x6869, and both together 0x68 0x69, with the
// prefix repeated for each byte.
std::string HexOf(std::span<const uint8_t> v, const FormatSpec& spec) {
  const char* digits = spec.verb == 'X' ? kHexUpper : kHexLower;
  std::string s;
  size_t n = v.size();
  if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < n) n = spec.precision;
  for (size_t i = 0; i < n; ++i) {
    if (spec.space && i > 0) s += ' ';
    if (spec.sharp && (spec.space || i == 0)) s += spec.verb == 'X' ? "0X" : "0x";
    s += digits[v[i] >> 4];
    s += digits[v[i] & 15];
  }
  return s;
}

// The precision counts decoded characters, so a cut never falls inside a valid multi-byte one. A
// negative precision keeps the whole text.
std::string TruncateRunes(std::string_view s, int precision) {
  if (precision < 0) return std::string(s);
  size_t i = 0;
  for (int n = 0; i < s.size() && n < precision; ++n) {
    size_t len;
    DecodeRune(s.substr(i), &len);
    i += len;
  }
  return std::string(s.substr(0, i));
}

}  // namespace

void AppendText(std::string& out, std::string_view v, const FormatSpec& spec, const std::string& type) {
  switch (spec.verb) {
    case 'v':
    case 's':
      return AppendPadded(out, TruncateRunes(v, spec.precision), spec);
    case 'q': {
      std::string s = TruncateRunes(v, spec.precision);
      // The test runs on the truncated text, so a backquote beyond the cut does not matter.
      if (spec.sharp && CanBackquote(s)) return AppendPadded(out, "`" + s + "`", spec);
      return AppendPadded(out, Quote(s, '"', spec.plus), spec);
    }
    case 'x':
    case 'X':
      return AppendPadded(out, HexOf(AsSpan(v), spec), spec);
    default:
      return AppendBadVerb(out, spec, type, std::string(v));
  }
}

// Text and hex verbs treat the bytes as a string; v and d list them as decimal numbers, so the
// bytes of hi give [104 105]. The width applies to the list as a whole.
void AppendBytes(std::string& out, std::span<const uint8_t> v, bool is_null, const FormatSpec& spec,
                 const std::string& type) {
  std::string_view text(reinterpret_cast<const char*>(v.data()), v.size());
  switch (spec.verb) {
    case 's':
    case 'q':
    case 'x':
    case 'X':
      return AppendText(out, text, spec, type);
    case 'v':
    case 'd': {
      std::string s = "[";
      for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0) s += ' ';
        s += std::to_string(v[i]);
      }
      s += "]";
      return AppendPadded(out, s, spec);
    }
    default: {
      std::string s = "[";
      for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0) s += ' ';
        s += std::to_string(v[i]);
      }
      s += "]";
      return AppendBadVerb(out, spec, type, s);
    }
  }
}

void AppendError(std::string& out, const Error& err, const FormatSpec& spec, const std::string& type) {
  // An Error that tests false holds no error and prints as nil.
  if (!err) return AppendNil(out, spec, type);
  switch (spec.verb) {
    case 'v':
      if (spec.plus) return AppendPadded(out, err.Message() + StackText(err), spec);
      return AppendPadded(out, err.Message(), spec);
    case 's':
    case 'q':
    case 'x':
    case 'X':
      return AppendText(out, err.Message(), spec, type);
    default:
      return AppendBadVerb(out, spec, type, err.Message());
  }
}

void AppendPointer(std::string& out, const void* p, const FormatSpec& spec, const std::string& type) {
  // Null is <nil> for v, but goes on to print as 0x0 for p.
  if (p == nullptr && spec.verb == 'v') return AppendPadded(out, "<nil>", spec);
  char buf[32];
  std::snprintf(buf, sizeof(buf), "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  if (spec.verb == 'v' || spec.verb == 'p') return AppendPadded(out, buf, spec);
  AppendBadVerb(out, spec, type, buf);
}

// A view of the same memory, valid no longer than the text behind s.
std::span<const uint8_t> AsSpan(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace format_internal

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number at s[*i], bounded so that a long run cannot overflow.
int ReadNumber(std::string_view s, size_t* i) {
  int n = 0;
  while (*i < s.size() && IsDigit(s[*i])) {
    // Stops adding digits from 1000000 on, so the result is at most 9999999. The remaining digits
    // are still consumed, or they would be taken for the verb.
    if (n < 1000000) n = n * 10 + (s[*i] - '0');
    ++*i;
  }
  return n;
}

}  // namespace

// Reads each directive in a fixed order: flags, width, precision, verb. Arguments are taken from
// left to right, and a star for the width or precision takes one before the value itself does.
void AppendFormatArgs(std::string& out, std::string_view format, std::span<const FormatArg> args) {
  size_t next_arg = 0;
  size_t i = 0;
  while (i < format.size()) {
    size_t start = i;
    while (i < format.size() && format[i] != '%') ++i;
    out.append(format.substr(start, i - start));
    if (i >= format.size()) break;
    ++i;  // '%'

    FormatSpec spec;
    for (; i < format.size(); ++i) {
      char c = format[i];
      if (c == '#') spec.sharp = true;
      else if (c == '0') spec.zero = true;
      else if (c == '+') spec.plus = true;
      else if (c == '-') spec.minus = true;
      else if (c == ' ') spec.space = true;
      else break;
    }
    if (i < format.size() && format[i] == '*') {
      ++i;
      std::optional<int64_t> w = next_arg < args.size() ? args[next_arg].AsInt() : std::nullopt;
      // Counted even when no argument was left, so next_arg can pass args.size(); the checks below
      // therefore compare by order, not for equality.
      ++next_arg;
      if (!w || *w > 1000000 || *w < -1000000) {
        out += "%!(BADWIDTH)";
      } else {
        spec.width = static_cast<int>(*w < 0 ? -*w : *w);
        // A negative width from an argument means left-justified: -5 acts as the minus flag with
        // width 5.
        if (*w < 0) spec.minus = true;
      }
    } else if (i < format.size() && IsDigit(format[i])) {
      spec.width = ReadNumber(format, &i);
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      if (i < format.size() && format[i] == '*') {
        ++i;
        std::optional<int64_t> p = next_arg < args.size() ? args[next_arg].AsInt() : std::nullopt;
        ++next_arg;
        if (!p || *p < 0 || *p > 1000000) {
          out += "%!(BADPREC)";
        } else {
          spec.precision = static_cast<int>(*p);
        }
      } else {
        // A point without digits reads as precision 0, which differs from giving no precision.
        spec.precision = ReadNumber(format, &i);
      }
    }
    // Done after the width is read, because a negative star width can still set minus.
    if (spec.minus) spec.zero = false;
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i];
    if (static_cast<unsigned char>(verb) >= 0x80) {
      // Verbs are ASCII; a multi-byte character is shown whole as a bad verb.
      size_t len = 1;
      while (i + len < format.size() && (static_cast<unsigned char>(format[i + len]) & 0xC0) == 0x80) ++len;
      out += "%!";
      out.append(format.substr(i, len));
      i += len;
      if (next_arg < args.size()) {
        out += "(" + args[next_arg].TypeName() + "=";
        // Shown with a default spec: the flags and width of the broken directive do not apply.
        args[next_arg].Append(out, FormatSpec{});
        out += ")";
        ++next_arg;
      } else {
        out += "(MISSING)";
      }
      continue;
    }
    ++i;
    // A percent sign takes no argument and ignores any flags and width before it.
    if (verb == '%') {
      out += '%';
      continue;
    }
    // The verb w prints as v, but the message for a missing argument below still shows the verb as
    // written.
    spec.verb = verb == 'w' ? 'v' : verb;
    if (next_arg >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = args[next_arg++];
    // The type name is handled here because it does not depend on the value, so no argument type
    // has to know this verb.
    if (verb == 'T') {
      format_internal::AppendPadded(out, arg.TypeName(), spec);
    } else {
      arg.Append(out, spec);
    }
  }
  // Arguments left over are listed with type and value, so a forgotten directive loses no data.
  if (next_arg < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next_arg; k < args.size(); ++k) {
      if (k > next_arg) out += ", ";
      out += args[k].TypeName();
      out += "=";
      args[k].Append(out, FormatSpec{});
    }
    out += ")";
  }
}

}  // namespace base
