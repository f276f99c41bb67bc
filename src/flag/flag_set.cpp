/*
 * Registers typed variables as named flags and fills them from an argument list. Each typed
 * registration stores the default, wraps the pointer in a Scalar with a parser and a printer, and
 * passes it to Add, which records the flag in a list and its position in an index by name. Parse
 * walks the arguments through ParseOne, which finds the flag with Lookup and lets its Value
 * convert the text. Flags must therefore be registered before Parse runs, or their arguments are
 * reported as undefined.
 */
#include "flag/flag_set.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "base/fatal.h"
#include "base/format.h"

namespace flag {
namespace {

// Adapts one variable to Value by way of two plain functions, so a new kind of flag needs only a
// parser and a printer. It keeps a bare pointer and owns nothing.
template <typename T>
class Scalar : public Value {
 public:
  using Parser = base::Result<T> (*)(std::string_view);
  using Printer = std::string (*)(const T&);
  Scalar(T* p, Parser parse, Printer print) : p_(p), parse_(parse), print_(print) {}
  std::string String() const override { return print_(*p_); }
  base::Error Set(std::string_view text) override {
    // Parsing goes into a local result first, so that a bad text returns before the variable is
    // written.
    base::Result<T> v = parse_(text);
    if (!v.ok()) return v.error();
    *p_ = *v;
    return {};
  }
  bool IsBool() const override { return std::is_same_v<T, bool>; }

 private:
  T* p_;
  Parser parse_;
  Printer print_;
};

base::Result<std::string> ParseString(std::string_view text) { return std::string(text); }
// Parses at 64 bits and then narrows. "99999999999" fits an int64_t, so it passes the first step
// and is refused by the range check instead of being cut down by the cast.
base::Result<int> ParseInt(std::string_view text) {
  TARN_ASSIGN_OR_RETURN(int64_t v, ParseInt64(text));
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    return base::Errorf("value out of range: %q", text);
  }
  return static_cast<int>(v);
}
base::Result<base::Duration> ParseDurationValue(std::string_view text) { return base::ParseDuration(text); }

std::string PrintBool(const bool& v) { return v ? "true" : "false"; }
std::string PrintString(const std::string& v) { return v; }
template <typename T>
std::string PrintNumber(const T& v) {
  return std::to_string(v);
}
std::string PrintDuration(const base::Duration& v) { return v.String(); }

// Looks at the text saved at registration, so values set later by Parse do not change which
// defaults the help shows.
bool IsZeroText(const Flag& f) {
  return f.def_value.empty() || f.def_value == "0" || f.def_value == "false" || f.def_value == "0s";
}

}  // namespace

// The match is exact and case-sensitive: "tRUE", "yes" and the empty text are all errors.
base::Result<bool> ParseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return base::Errorf("invalid boolean %q", text);
}

namespace {

// Decimal digits with an optional sign ("-" only where T is signed).
template <typename T>
base::Result<T> ParseDecimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  T v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The message quotes the text as given, with its sign, and not the shortened digits.
  if (ec == std::errc::result_out_of_range) return base::Errorf("value out of range: %q", text);
  // from_chars stops quietly at the first character it cannot use, so the end has to be compared:
  // "12x" would otherwise pass as 12. For an unsigned type it takes no minus sign, which makes
  // "-1" an invalid number and not one out of range.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || digits[0] == '+') {
    return base::Errorf("invalid number: %q", text);
  }
  return v;
}

}  // namespace

base::Result<int64_t> ParseInt64(std::string_view text) { return ParseDecimal<int64_t>(text); }

base::Result<uint64_t> ParseUint64(std::string_view text) { return ParseDecimal<uint64_t>(text); }

void FlagSet::Add(std::shared_ptr<Value> value, std::string name, std::string usage) {
  if (index_.contains(name)) base::Fatal(base::Format("%s flag redefined: %s", name_, name));
  // The size before the push is the position the new flag will have, so this line and the push
  // below belong together. Positions stay right when the vector grows, where stored pointers would
  // not.
  index_.emplace(name, flags_.size());
  // Reads the default back through the value, which is why the typed functions store it into the
  // variable before they call Add.
  std::string def = value->String();
  flags_.push_back({std::move(name), std::move(usage), std::move(value), std::move(def)});
}

void FlagSet::BoolVar(bool* p, std::string name, bool value, std::string usage) {
  *p = value;
  Add(std::make_shared<Scalar<bool>>(p, &ParseBool, &PrintBool), std::move(name), std::move(usage));
}

void FlagSet::StringVar(std::string* p, std::string name, std::string value, std::string usage) {
  *p = std::move(value);
  Add(std::make_shared<Scalar<std::string>>(p, &ParseString, &PrintString), std::move(name), std::move(usage));
}

void FlagSet::IntVar(int* p, std::string name, int value, std::string usage) {
  *p = value;
  Add(std::make_shared<Scalar<int>>(p, &ParseInt, &PrintNumber<int>), std::move(name), std::move(usage));
}

void FlagSet::Int64Var(int64_t* p, std::string name, int64_t value, std::string usage) {
  *p = value;
  Add(std::make_shared<Scalar<int64_t>>(p, &ParseInt64, &PrintNumber<int64_t>), std::move(name), std::move(usage));
}

void FlagSet::Uint64Var(uint64_t* p, std::string name, uint64_t value, std::string usage) {
  *p = value;
  Add(std::make_shared<Scalar<uint64_t>>(p, &ParseUint64, &PrintNumber<uint64_t>), std::move(name),
      std::move(usage));
}

void FlagSet::DurationVar(base::Duration* p, std::string name, base::Duration value, std::string usage) {
  *p = value;
  Add(std::make_shared<Scalar<base::Duration>>(p, &ParseDurationValue, &PrintDuration), std::move(name),
      std::move(usage));
}

void FlagSet::Var(std::shared_ptr<Value> value, std::string name, std::string usage) {
  Add(std::move(value), std::move(name), std::move(usage));
}

// The pointer leads into the vector of flags, so it is good only until the next flag is
// registered.
const Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &flags_[it->second];
}

base::Error FlagSet::Set(std::string_view name, std::string_view value) {
  const Flag* f = Lookup(name);
  if (f == nullptr) return base::Errorf("no such flag -%s", name);
  return f->value->Set(value);
}

base::Error FlagSet::Parse(const std::vector<std::string>& args) {
  // Set before anything is read, so Parsed() is true after a failed Parse as well.
  parsed_ = true;
  // Leftovers of an earlier Parse go first; when an argument is bad, Args() stays empty.
  args_.clear();
  size_t i = 0;
  while (i < args.size()) {
    base::Result<bool> more = ParseOne(args, i);
    if (!more.ok()) return more.error();
    // ParseOne has left i at the first argument that is not a flag, or just past "--", so the rest
    // can be copied from there.
    if (!*more) break;
  }
  args_.assign(args.begin() + static_cast<ptrdiff_t>(i), args.end());
  return {};
}

base::Result<bool> FlagSet::ParseOne(const std::vector<std::string>& args, size_t& i) {
  std::string_view arg = args[i];
  // A lone "-" is too short to be a flag and ends the flags like an ordinary word, without being
  // consumed.
  if (arg.size() < 2 || arg[0] != '-') return false;
  size_t dashes = arg[1] == '-' ? 2 : 1;
  if (dashes == 2 && arg.size() == 2) {
    ++i;
    return false;
  }
  std::string_view name = arg.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') return base::Errorf("bad flag syntax: %s", arg);
  ++i;
  std::optional<std::string_view> value;
  // Only the first '=' splits, so "-name=a=b" gives the value "a=b". "-name=" gives an empty
  // value, which is not the same as no value.
  if (size_t eq = name.find('='); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  const Flag* f = Lookup(name);
  if (f == nullptr) {
    // Asked only after the lookup fails, so a program can register its own "help" or "h" flag.
    if (name == "help" || name == "h") return base::Error(HelpRequestedError());
    return base::Errorf("flag provided but not defined: -%s", name);
  }
  // A bool never takes the next argument: in "-debug false" the flag becomes true, and "false"
  // ends the flags as the first leftover.
  if (f->value->IsBool()) {
    if (base::Error err = f->value->Set(value.value_or("true"))) {
      return base::Errorf("invalid boolean value %q for -%s: %v", *value, name, err);
    }
    return true;
  }
  if (!value) {
    if (i >= args.size()) return base::Errorf("flag needs an argument: -%s", name);
    // The next argument is taken whatever it looks like: "-bserver -debug" sets bserver to
    // "-debug".
    value = args[i++];
  }
  if (base::Error err = f->value->Set(*value)) {
    return base::Errorf("invalid value %q for flag -%s: %v", *value, name, err);
  }
  return true;
}

std::string FlagSet::DefaultsText() const {
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  // Sorts pointers, so the flags themselves keep their registration order.
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out;
  for (const Flag* f : sorted) {
    out += "  -" + f->name;
    if (!f->value->IsBool()) out += " value";
    out += "\n    \t" + f->usage;
    if (!IsZeroText(*f)) out += " (default " + f->def_value + ")";
    out += "\n";
  }
  return out;
}

}  // namespace flag
