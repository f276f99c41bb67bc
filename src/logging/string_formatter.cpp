/*
 * Compiles a pattern once into a list of parts, then builds each line by walking that list.
 * NewStringFormatter finds the verbs with NextVerb, keeps the text between them as static parts
 * and rejects unknown names, so Format never parses the pattern itself. Apart from time, callpath
 * and color, whose layouts are used as they stand, a verb's layout becomes a printf-style
 * directive. The parts do not change after construction, and what is cached per record lives in
 * the record.
 */
#include "logging/string_formatter.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "base/fatal.h"
#include "base/format.h"
#include "base/time_format.h"
#include "logging/caller.h"

namespace logging {
namespace {

enum class Verb {
  kTime, kLevel, kId, kPid, kProgram, kModule, kMessage, kLongFile, kShortFile,
  kLongPkg, kShortPkg, kLongFunc, kShortFunc, kCallPath, kColor, kUnknown, kStatic,
};

struct VerbInfo {
  std::string_view name;
  std::string_view default_layout;
};

// Entries stand in the order of Verb, from kTime to kColor: VerbNamed casts an index to a Verb,
// and NewStringFormatter uses the Verb as an index to find the default layout. A new verb needs
// its place in both lists, ahead of kUnknown.
constexpr VerbInfo kVerbs[] = {
    {"time", "%Y-%m-%dT%H:%M:%S%.3F%:Z"},
    {"level", "s"}, {"id", "d"}, {"pid", "d"}, {"program", "s"}, {"module", "s"}, {"message", "s"},
    {"longfile", "s"}, {"shortfile", "s"}, {"longpkg", "s"}, {"shortpkg", "s"},
    {"longfunc", "s"}, {"shortfunc", "s"}, {"callpath", "0"}, {"color", ""},
};

Verb VerbNamed(std::string_view name) {
  for (size_t i = 0; i < std::size(kVerbs); ++i) {
    if (kVerbs[i].name == name) return static_cast<Verb>(i);
  }
  return Verb::kUnknown;
}

struct Part {
  Verb verb;
  std::string layout;  // the static text, or the verb's layout (a directive for printf verbs)
};

// One verb found in a pattern.
struct Match {
  size_t begin, end;  // the whole "%{...}"
  std::string_view name;
  std::optional<std::string_view> layout;
};

// Finds the next "%{name}" or "%{name:layout}" at or after `from`. A layout is
// at least one character on one line, the shortest that ends in something
// other than a backslash and is followed by "}".
std::optional<Match> NextVerb(std::string_view p, size_t from) {
  // A candidate that fails is passed over and the search goes on one character later, so "%{Level}
  // %{id}" yields only the id verb.
  for (size_t at = p.find("%{", from); at != std::string_view::npos; at = p.find("%{", at + 1)) {
    size_t i = at + 2;
    size_t name_end = i;
    while (name_end < p.size() && p[name_end] >= 'a' && p[name_end] <= 'z') ++name_end;
    if (name_end == i || name_end >= p.size()) continue;
    std::string_view name = p.substr(i, name_end - i);
    if (p[name_end] == ':') {
      // k starts one past the first layout character, so an empty layout cannot match. In
      // "%{level:.4s}" name_end is 7, k runs from 9 to the brace at 11, and the layout is ".4s".
      // In "%{level:}}" the first brace is itself the layout and the second closes the verb.
      for (size_t k = name_end + 2; k < p.size() && p[k - 1] != '\n'; ++k) {
        if (p[k] == '}' && p[k - 1] != '\\') return Match{at, k + 1, name, p.substr(name_end + 1, k - name_end - 1)};
        if (p[k] == '\n') break;
      }
      continue;
    }
    if (p[name_end] == '}') return Match{at, name_end + 1, name, std::nullopt};
  }
  return std::nullopt;
}

class StringFormatter : public Formatter {
 public:
  explicit StringFormatter(std::vector<Part> parts) : parts_(std::move(parts)) {}
  base::Error Format(Record& record, std::string& out) override;

 private:
  std::vector<Part> parts_;
};

int ProcessId() {
  static const int pid = static_cast<int>(::getpid());
  return pid;
}

std::string_view ProgramName() { return program_invocation_short_name; }

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string FileAndLine(const Record& r, bool full) {
  std::string_view file = r.Where.file_name();
  if (file.empty()) return "???:0";
  return base::Format("%s:%d", full ? file : BaseName(file), r.Where.line());
}

std::string_view FunctionPart(const Record& r, Verb verb) {
  FunctionParts parts = SplitFunctionName(QualifiedFunctionName(r.Where.function_name()));
  switch (verb) {
    case Verb::kLongPkg: return parts.package;
    case Verb::kShortPkg: {
      size_t slash = parts.package.rfind('/');
      return slash == std::string_view::npos ? parts.package : parts.package.substr(slash + 1);
    }
    case Verb::kLongFunc: return parts.function;
    default: return parts.function == "???" ? parts.function : ShortFunctionName(parts.function);
  }
}

// The whole layout has to be a number: "2" gives 2, while "", "2x" and a number too large for int
// give 0.
int CallPathDepth(std::string_view layout) {
  int depth = 0;
  auto [ptr, ec] = std::from_chars(layout.data(), layout.data() + layout.size(), depth);
  return ec == std::errc() && ptr == layout.data() + layout.size() ? depth : 0;
}

// Appends to out without clearing it. The record is not const because Message() builds its text on
// the first call and caches it there, so a pattern with two message verbs builds it once.
base::Error StringFormatter::Format(Record& r, std::string& out) {
  for (const Part& part : parts_) {
    switch (part.verb) {
      case Verb::kStatic: out += part.layout; break;
      case Verb::kTime: base::AppendTime(out, r.Time, part.layout); break;
      case Verb::kCallPath: out += CallPath(CallPathDepth(part.layout)); break;
      case Verb::kColor:
        if (part.layout == "bold") {
          out += ColorSeqBold(r.Level);
        } else if (part.layout == "reset") {
          out += kColorReset;
        } else {
          // Any layout other than bold and reset, the empty default included, gives the plain
          // colour.
          out += ColorSeq(r.Level);
        }
        break;
      case Verb::kLevel: base::AppendFormat(out, part.layout, LevelName(r.Level)); break;
      case Verb::kId: base::AppendFormat(out, part.layout, r.ID); break;
      case Verb::kPid: base::AppendFormat(out, part.layout, ProcessId()); break;
      case Verb::kProgram: base::AppendFormat(out, part.layout, ProgramName()); break;
      case Verb::kModule: base::AppendFormat(out, part.layout, r.Module); break;
      case Verb::kMessage: base::AppendFormat(out, part.layout, r.Message()); break;
      case Verb::kLongFile:
      case Verb::kShortFile:
        base::AppendFormat(out, part.layout, FileAndLine(r, part.verb == Verb::kLongFile));
        break;
      case Verb::kLongPkg:
      case Verb::kShortPkg:
      case Verb::kLongFunc:
      case Verb::kShortFunc: base::AppendFormat(out, part.layout, FunctionPart(r, part.verb)); break;
      // NewStringFormatter refuses unknown names before it adds a part, so reaching this is a
      // programming error.
      case Verb::kUnknown: base::Fatal("unhandled format part");
    }
  }
  return {};
}

}  // namespace

std::string_view ColorSeq(Level level) {
  static constexpr std::string_view kSeqs[] = {"\x1b[35m", "\x1b[31m", "\x1b[33m", "\x1b[32m", "", "\x1b[36m"};
  // The level's value is the index, so the table must follow the enum from CRITICAL to DEBUG. The
  // range check turns any other value into no colour instead of a read outside the table.
  return level >= CRITICAL && level <= DEBUG ? kSeqs[level] : "";
}

std::string_view ColorSeqBold(Level level) {
  static constexpr std::string_view kSeqs[] = {"\x1b[35;1m", "\x1b[31;1m", "\x1b[33;1m",
                                                "\x1b[32;1m", "",          "\x1b[36;1m"};
  return level >= CRITICAL && level <= DEBUG ? kSeqs[level] : "";
}

base::Result<std::shared_ptr<Formatter>> NewStringFormatter(std::string_view pattern) {
  std::vector<Part> parts;
  size_t text_start = 0;
  bool any = false;
  // "[%{level:.4s}] %{id}" becomes static "[", level with "%.4s", static "] " and id with "%d".
  // Text that only resembles a verb, such as "%{Level}", stays in the static parts as long as the
  // pattern holds a real verb.
  for (auto m = NextVerb(pattern, 0); m; m = NextVerb(pattern, m->end)) {
    any = true;
    if (m->begin > text_start) parts.push_back({Verb::kStatic, std::string(pattern.substr(text_start, m->begin - text_start))});
    text_start = m->end;
    Verb verb = VerbNamed(m->name);
    // Has to come before the default layout is looked up, since kUnknown lies just past the end of
    // kVerbs.
    if (verb == Verb::kUnknown) return base::Errorf("logger: unknown variable: %s", m->name);
    std::string layout(m->layout.value_or(kVerbs[static_cast<int>(verb)].default_layout));
    if (verb != Verb::kTime && verb != Verb::kCallPath && verb != Verb::kColor) layout = "%" + layout;
    parts.push_back({verb, std::move(layout)});
  }
  if (!any) return base::Errorf("logger: invalid log format: %s", pattern);
  if (text_start < pattern.size()) parts.push_back({Verb::kStatic, std::string(pattern.substr(text_start))});

  auto formatter = std::make_shared<StringFormatter>(std::move(parts));
  // Try it once on a sample record.
  const std::string_view argument = "go";
  // The sample record keeps only a span, so args and argument are named variables that outlive it.
  const base::FormatArg args[] = {argument};
  Record sample(12345, base::Time::FromUnix(1257894000).UTC(), "logger", DEBUG, "hello %s", args,
                std::source_location::current());
  std::string out;
  if (base::Error err = formatter->Format(sample, out)) return err;
  return std::shared_ptr<Formatter>(std::move(formatter));
}

std::shared_ptr<Formatter> MustStringFormatter(std::string_view pattern) {
  auto formatter = NewStringFormatter(pattern);
  // Fatal ends the process, so the dereference below is reached only when there is a formatter.
  if (!formatter.ok()) base::Fatal("Failed to initialized string formatter: " + formatter.error().Message());
  return *formatter;
}

}  // namespace logging
