/*
 * Converts folder extensions to text and back. ParseHandleExtensionSuffix drives the way in:
 * ExtensionRegex finds a parenthesised piece, and ParseOne turns its captures into a record
 * through KindOf, ParseDate and ParseNumber, the first failure ending the parse. On the way out,
 * Suffix joins the texts of HandleExtension::String. Printer and patterns share kFinalizedFormat,
 * so a change to that wording reaches both. Patterns and error values are built on first use and
 * never destroyed.
 */
#include "tlf/handle_extension.h"

#include <re2/re2.h>

#include <algorithm>
#include <limits>

#include "base/format.h"
#include "base/time_format.h"

namespace tlf {
namespace {

// No blank follows %s, so whatever fills it brings its own: "u1 " gives "files before u1 account
// reset", and nothing gives "files before account reset".
constexpr char kFinalizedFormat[] = "files before %saccount reset";
constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

// Rounds down before 1970 too, where plain division would round towards zero: -1 gives -((1 +
// 86399) / 86400) = -1 day, so -86400.
int64_t UTCMidnight(base::Time t) {
  const int64_t s = t.Unix();
  return (s >= 0 ? s / kSecondsPerDay : -((-s + kSecondsPerDay - 1) / kSecondsPerDay)) * kSecondsPerDay;
}

std::string FormatDate(int64_t date) { return base::FormatTime(base::Time::FromUnix(date).UTC(), "%Y-%m-%d"); }

// YYYY-MM-DD as the UTC midnight of that day.
base::Result<int64_t> ParseDate(std::string_view text) {
  // The pattern of ExtensionRegex checks digits only, so a date such as 2017-02-30 gets this far
  // and fails here. The added "Z" fixes the zone to UTC.
  TARN_ASSIGN_OR_RETURN(base::Time t, base::ParseTime("%Y-%m-%d%Z", std::string(text) + "Z"));
  return t.Unix();
}

const std::string& FinalizedStringRegex() {
  // The group must not capture, or the group numbers in ExtensionRegex would shift.
  static const std::string* s = new std::string(base::Format(kFinalizedFormat, "(?:[a-z0-9_]+[\\s]+)*"));
  return *s;
}

const std::string& TypeRegex() {
  static const std::string* s = new std::string("conflicted copy|" + FinalizedStringRegex());
  return *s;
}

// Group 1: the user name, the last word before "account reset".
const re2::RE2& FinalizedRegex() {
  // A repeated group keeps its last round, so "x y bob " captures "bob"; with no word at all the
  // name is empty.
  static const re2::RE2* re = new re2::RE2(base::Format(kFinalizedFormat, "(?:([a-z0-9_]+)[\\s]+)*"));
  return *re;
}

// Groups: 1 the kind text, 2 the date, 3 the number.
const re2::RE2& ExtensionRegex() {
  // The third argument ends in a backslash, which escapes the closing parenthesis of the format.
  // The parentheses around TypeRegex keep its "|" from splitting the whole pattern. Only years
  // 2000 to 2999 match.
  static const re2::RE2* re = new re2::RE2(base::Format(
      "\\(%s %s%s)", "(" + TypeRegex() + ")", "(2[0-9]{3}-[0-9]{2}-[0-9]{2})", "(?: #([0-9]+))?\\"));
  return *re;
}

HandleExtensionType KindOf(std::string_view text, ExtensionUsername* username) {
  // This wording also stands in TypeRegex and String; the three must change together.
  if (text == "conflicted copy") return HandleExtensionConflict;
  re2::StringPiece name;
  if (re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), FinalizedRegex(), &name)) {
    *username = libob::NewNormalizedUsername(std::string_view(name.data(), name.size()));
    return HandleExtensionFinalized;
  }
  return HandleExtensionUnknown;
}

base::Result<uint16_t> ParseNumber(std::string_view digits) {
  uint64_t n = 0;
  for (char c : digits) {
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Checked after every digit, so n stays far below the limit of uint64_t however long the input
    // is: "70000" fails at its fifth digit.
    if (n > std::numeric_limits<uint16_t>::max()) {
      return base::Errorf("Extension number %q out of range", digits);
    }
  }
  return static_cast<uint16_t>(n);
}

base::Result<HandleExtension> ParseOne(std::string_view kind, std::string_view date,
                                       std::optional<std::string_view> number) {
  HandleExtension ext;
  ext.Type = KindOf(kind, &ext.Username);
  if (ext.Type == HandleExtensionUnknown) return errHandleExtensionInvalidString();
  TARN_ASSIGN_OR_RETURN(ext.Date, ParseDate(date));
  ext.Number = 1;
  if (number) {
    TARN_ASSIGN_OR_RETURN(ext.Number, ParseNumber(*number));
    // A missing number means 1, which String prints without a number; a written "#0" or "#1" is
    // therefore refused.
    if (ext.Number < 2) return errHandleExtensionInvalidNumber();
  }
  return ext;
}

// Copies nothing: the view is good only as long as the parsed text.
std::string_view View(const re2::StringPiece& s) { return {s.data(), s.size()}; }

}  // namespace

base::Error ExtensionUsername::UnmarshalText(std::string_view text) {
  NormalizedUsername::operator=(libob::NewNormalizedUsername(text));
  return {};
}

std::string String(HandleExtensionType t, const libob::NormalizedUsername& username) {
  switch (t) {
    case HandleExtensionConflict:
      return "conflicted copy";
    case HandleExtensionFinalized:
      return base::Format(kFinalizedFormat, username.IsNil() ? std::string() : username.String() + " ");
    default:
      return "<unknown extension type>";
  }
}

std::string HandleExtension::String() const {
  const std::string number = Number > 1 ? base::Format(" #%d", Number) : std::string();
  // The free function needs its namespace here, because the member String hides it.
  return base::Format("(%s %s%s)", tlf::String(Type, Username), FormatDate(Date), number);
}

std::string HandleExtensionMismatchError::Message() const {
  return base::Format("Folder handle extension mismatch, expected: %s, actual: %s", Expected.String(),
                      Actual ? Actual->String() : std::string("<nil>"));
}

void Sort(HandleExtensionList& list) {
  // Stable, so extensions of one type keep their order and Splat still picks the same last one
  // after sorting.
  std::stable_sort(list.begin(), list.end(), [](const HandleExtension& a, const HandleExtension& b) {
    return static_cast<int32_t>(a.Type) < static_cast<int32_t>(b.Type);
  });
}

std::pair<std::optional<HandleExtension>, std::optional<HandleExtension>> Splat(const HandleExtensionList& list) {
  std::optional<HandleExtension> conflict, finalized;
  for (const HandleExtension& ext : list) {
    if (ext.Type == HandleExtensionConflict) conflict = ext;
    if (ext.Type == HandleExtensionFinalized) finalized = ext;
  }
  return {conflict, finalized};
}

std::string Suffix(const HandleExtensionList& list) {
  std::string out;
  for (const HandleExtension& ext : list) out += " " + ext.String();
  return out;
}

base::Result<HandleExtension> NewHandleExtension(HandleExtensionType type, uint16_t number,
                                                 const libob::NormalizedUsername& username, base::Time now) {
  if (number == 0) return errHandleExtensionInvalidNumber();
  HandleExtension ext;
  // Keeping only the day makes a new extension equal to the one parsed back from its text.
  ext.Date = UTCMidnight(now);
  ext.Number = number;
  ext.Type = type;
  ext.Username = username;
  return ext;
}

base::Result<HandleExtensionList> ParseHandleExtensionSuffix(std::string_view text) {
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece kind, date, number;
  HandleExtensionList list;
  while (list.size() < 2 && re2::RE2::FindAndConsume(&input, ExtensionRegex(), &kind, &date, &number)) {
    std::optional<std::string_view> n;
    // A null pointer means that the optional number group took no part in the match.
    if (number.data() != nullptr) n = View(number);
    TARN_ASSIGN_OR_RETURN(HandleExtension ext, ParseOne(View(kind), View(date), n));
    // The list holds at most one extension here, so looking at the front is enough to refuse a
    // second of the same type.
    if (!list.empty() && list.front().Type == ext.Type) return errHandleExtensionInvalidString();
    list.push_back(std::move(ext));
  }
  if (list.empty()) return errHandleExtensionInvalidString();
  return list;
}

const base::Error& errHandleExtensionInvalidString() {
  static const base::Error* err = new base::Error(base::NewError("Invalid TLF handle extension string"));
  return *err;
}

const base::Error& errHandleExtensionInvalidNumber() {
  static const base::Error* err = new base::Error(base::NewError("Invalid TLF handle extension number"));
  return *err;
}

}  // namespace tlf
