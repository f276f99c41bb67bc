/*
 * Formatting and parsing share ReadDirective, which cuts a layout into elements, so both walk a
 * layout in the same steps. AppendTime takes the civil fields of a time once and appends one piece
 * for each element. Parser moves a cursor through the text instead, gathering fields that start
 * from defaults. Once the whole text is consumed it checks the ranges and turns the fields into an
 * instant, using the parsed offset or, without one, the local zone.
 */
#include "base/time_format.h"

#include "base/floor_div.h"
#include "base/format.h"

namespace base {
namespace {

enum class Kind { kLiteral, kYear, kMonth, kDay, kHour, kMinute, kSecond, kFraction, kZone };

// The defaults describe one literal byte, which is what ReadDirective returns for plain text and
// for any directive it does not know.
struct Directive {
  Kind kind = Kind::kLiteral;
  size_t length = 1;       // bytes of layout it takes
  int digits = 0;          // fraction digits
  bool trimmed = false;    // %.<n>F rather than %.<n>f
  bool colon = false;      // zone written as +hh:mm
  bool z_for_utc = false;  // zone written as Z when the offset is zero
};

// The directive at layout[pos]; a literal byte when there is none.
Directive ReadDirective(std::string_view layout, size_t pos) {
  Directive d;
  // A '%' that ends the layout has nothing after it to read, so it stands for itself.
  if (layout[pos] != '%' || pos + 1 >= layout.size()) return d;
  std::string_view rest = layout.substr(pos + 1);
  auto simple = [&](Kind kind) {
    d.kind = kind;
    d.length = 2;
    return d;
  };
  switch (rest[0]) {
    case 'Y': return simple(Kind::kYear);
    case 'm': return simple(Kind::kMonth);
    case 'd': return simple(Kind::kDay);
    case 'H': return simple(Kind::kHour);
    case 'M': return simple(Kind::kMinute);
    case 'S': return simple(Kind::kSecond);
    case 'z':
    case 'Z':
      d = simple(Kind::kZone);
      d.z_for_utc = rest[0] == 'Z';
      return d;
    case ':':
      if (rest.size() >= 2 && (rest[1] == 'z' || rest[1] == 'Z')) {
        d.kind = Kind::kZone;
        d.length = 3;
        d.colon = true;
        d.z_for_utc = rest[1] == 'Z';
      }
      // With no z or Z after the colon, d is still a one-byte literal: the '%' stands alone and
      // the ':' is read as the next element.
      return d;
    case '.':
      if (rest.size() >= 3 && rest[1] >= '1' && rest[1] <= '9' && (rest[2] == 'f' || rest[2] == 'F')) {
        d.kind = Kind::kFraction;
        d.length = 4;
        d.digits = rest[1] - '0';
        d.trimmed = rest[2] == 'F';
      }
      return d;
    case '%':
      d.length = 2;  // the literal is the second '%'
      return d;
    default:
      return d;
  }
}

// `value` in decimal, zero-padded to `width` digits (a sign comes first).
void AppendDigits(std::string& out, int64_t value, int width) {
  // The sign uses up one place of the width, so -5 at width 4 becomes "-005".
  if (value < 0) {
    out += '-';
    value = -value;
    --width;
  }
  char buf[24];
  int n = 0;
  // The digits come out lowest first and are written back in reverse. The loop body runs at least
  // once, so zero still gives a digit.
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += buf[--n];
}

void AppendFraction(std::string& out, int nanos, const Directive& d) {
  char digits[9];
  // All nine places are filled, leading zeros included: 4211000 becomes "004211000". Keeping the
  // first n digits then cuts and never rounds, so %.6f gives ".004211" and %.2F, left with "00",
  // gives nothing.
  for (int i = 8; i >= 0; --i, nanos /= 10) digits[i] = static_cast<char>('0' + nanos % 10);
  int n = d.digits;
  if (d.trimmed) {
    while (n > 0 && digits[n - 1] == '0') --n;
    if (n == 0) return;
  }
  out += '.';
  out.append(digits, n);
}

void AppendZone(std::string& out, int offset, const Directive& d) {
  if (offset == 0 && d.z_for_utc) {
    out += 'Z';
    return;
  }
  out += offset < 0 ? '-' : '+';
  // The sign is already written, so hours and minutes are split from a positive number: -25200
  // gives "-", "07" and "00". Seconds beyond a whole minute are dropped.
  if (offset < 0) offset = -offset;
  AppendDigits(out, offset / 3600, 2);
  if (d.colon) out += ':';
  AppendDigits(out, offset % 3600 / 60, 2);
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day at the end; January and February belong
  // to the year before.
  y -= m <= 2;
  // Rounding down keeps yoe within 0..399 for negative years too.
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 2000-03-01 era is 5 and doe is 0, so the result is
  // 730485 - 719468 = 11017.
  return era * 146097 + doe - 719468;
}

// `m` must be 1..12, since it indexes the table; Run checks the month before it calls this.
int DaysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

class Parser {
 public:
  Parser(std::string_view layout, std::string_view text) : layout_(layout), text_(text) {}

  Result<Time> Run() {
    for (size_t pos = 0; pos < layout_.size();) {
      Directive d = ReadDirective(layout_, pos);
      std::string_view element = layout_.substr(pos, d.length);
      const size_t start = at_;
      // A literal is matched by the last byte of its element, which for "%%" is the second '%'. On
      // failure the message quotes the text from `start`, as Step may have moved the cursor before
      // it gave up.
      if (!Step(d, d.kind == Kind::kLiteral ? layout_.substr(pos + d.length - 1, 1) : element)) {
        return Fail("cannot parse " + Quoted(text_.substr(start)) + " as " + Quoted(element));
      }
      pos += d.length;
    }
    if (at_ != text_.size()) return Fail("extra text: " + Quoted(text_.substr(at_)));
    if (month_ < 1 || month_ > 12) return Fail("month out of range");
    if (day_ < 1 || day_ > DaysInMonth(year_, month_)) return Fail("day out of range");
    // Number reads digits only, so no field can be negative and the upper bounds are enough. A
    // second of 60 and an hour of 24 are refused.
    if (hour_ > 23 || minute_ > 59 || second_ > 59) return Fail("time of day out of range");
    int64_t civil = DaysFromCivil(year_, month_, day_) * 86400 + hour_ * 3600 + minute_ * 60 + second_;
    if (has_zone_) {
      // The offset is east of UTC, so it is subtracted: 14:08:27 at -07:00 is 21:08:27 UTC.
      Time t = Time::FromUnix(civil - offset_, nanos_);
      // Only a written Z gives the UTC zone; "+00:00" gives a fixed zone with offset zero.
      return offset_ == 0 && utc_ ? t.UTC() : t.InFixedZone(offset_);
    }
    // Local time: the offset in force at the instant the civil time names.
    int offset = LocalZoneOffset(civil - LocalZoneOffset(civil));
    // The inner lookup takes the civil seconds as if they were Unix seconds, which gives a first
    // offset; the outer one looks again at the instant corrected by it. The two can differ near a
    // zone change.
    return Time::FromUnix(civil - offset, nanos_).Local();
  }

 private:
  static std::string Quoted(std::string_view s) { return Format("%q", s); }

  Error Fail(const std::string& why) const {
    return Errorf("parsing time %q as %q: %s", text_, layout_, why);
  }

  // Reads exactly `n` digits.
  bool Number(int n, int64_t* value) {
    // The cursor never passes the end of the text, so this subtraction cannot wrap.
    if (text_.size() - at_ < static_cast<size_t>(n)) return false;
    int64_t v = 0;
    for (int i = 0; i < n; ++i) {
      char c = text_[at_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    // The cursor and `value` change only when all digits were read.
    at_ += n;
    *value = v;
    return true;
  }

  bool Fraction(const Directive& d) {
    if (at_ >= text_.size() || text_[at_] != '.') return d.trimmed;  // %.nF may be absent
    size_t start = ++at_;
    // Digits past the directive's count are left for the next element, or end up as extra text.
    while (at_ < text_.size() && at_ - start < static_cast<size_t>(d.digits) && text_[at_] >= '0' &&
           text_[at_] <= '9') {
      ++at_;
    }
    size_t n = at_ - start;
    // A point with no digit after it fails even for the trimmed form, which otherwise takes fewer
    // digits than its count.
    if (n == 0 || (!d.trimmed && n != static_cast<size_t>(d.digits))) return false;
    int64_t v = 0;
    for (size_t i = start; i < at_; ++i) v = v * 10 + (text_[i] - '0');
    // Scales to nanoseconds: "004211" reads as 4211 and three more places make 4211000. Nine
    // digits at most fit an int.
    for (size_t i = n; i < 9; ++i) v *= 10;
    nanos_ = static_cast<int>(v);
    return true;
  }

  bool Zone(const Directive& d) {
    if (at_ < text_.size() && text_[at_] == 'Z' && d.z_for_utc) {
      ++at_;
      has_zone_ = utc_ = true;
      offset_ = 0;
      return true;
    }
    // The forms with Z accept a numeric offset as well, zero included.
    if (at_ >= text_.size() || (text_[at_] != '+' && text_[at_] != '-')) return false;
    int sign = text_[at_++] == '-' ? -1 : 1;
    int64_t hh, mm;
    if (!Number(2, &hh)) return false;
    if (d.colon && (at_ >= text_.size() || text_[at_++] != ':')) return false;
    if (!Number(2, &mm) || hh > 23 || mm > 59) return false;
    has_zone_ = true;
    offset_ = sign * static_cast<int>(hh * 3600 + mm * 60);
    return true;
  }

  bool Step(const Directive& d, std::string_view literal) {
    int64_t v = 0;
    switch (d.kind) {
      case Kind::kLiteral:
        if (at_ >= text_.size() || text_[at_] != literal[0]) return false;
        ++at_;
        return true;
      case Kind::kYear: return Number(4, &year_);
      // Number writes an int64_t, so the value passes through `v`; the comma expression stores it
      // and yields true.
      case Kind::kMonth: return Number(2, &v) && (month_ = static_cast<int>(v), true);
      case Kind::kDay: return Number(2, &v) && (day_ = static_cast<int>(v), true);
      case Kind::kHour: return Number(2, &hour_);
      case Kind::kMinute: return Number(2, &minute_);
      case Kind::kSecond: return Number(2, &second_);
      case Kind::kFraction: return Fraction(d);
      case Kind::kZone: return Zone(d);
    }
    return false;
  }

  std::string_view layout_;
  std::string_view text_;
  size_t at_ = 0;
  // Fields the layout does not name keep these values, so a layout with only a time of day gives a
  // time on 0001-01-01.
  int64_t year_ = 1, hour_ = 0, minute_ = 0, second_ = 0;
  int month_ = 1, day_ = 1, nanos_ = 0, offset_ = 0;
  bool has_zone_ = false, utc_ = false;
};

}  // namespace

void AppendTime(std::string& out, const Time& t, std::string_view layout) {
  // Civil fields and offset come from one call, so the parts written belong to the same instant
  // and zone.
  const CivilTime c = t.Civil();
  for (size_t pos = 0; pos < layout.size();) {
    Directive d = ReadDirective(layout, pos);
    switch (d.kind) {
      case Kind::kLiteral: out += layout[pos + d.length - 1]; break;
      case Kind::kYear: AppendDigits(out, c.year, 4); break;
      case Kind::kMonth: AppendDigits(out, c.month, 2); break;
      case Kind::kDay: AppendDigits(out, c.day, 2); break;
      case Kind::kHour: AppendDigits(out, c.hour, 2); break;
      case Kind::kMinute: AppendDigits(out, c.minute, 2); break;
      case Kind::kSecond: AppendDigits(out, c.second, 2); break;
      case Kind::kFraction: AppendFraction(out, c.nanosecond, d); break;
      case Kind::kZone: AppendZone(out, c.offset_seconds, d); break;
    }
    pos += d.length;
  }
}

std::string FormatTime(const Time& t, std::string_view layout) {
  std::string out;
  AppendTime(out, t, layout);
  return out;
}

// A Parser serves one call, since Run relies on the cursor and the field defaults set at
// construction.
Result<Time> ParseTime(std::string_view layout, std::string_view text) { return Parser(layout, text).Run(); }

}  // namespace base
