/*
 * Exercises patterns end to end: Line compiles a pattern, formats one record with it and returns
 * the text for comparison. The record's time, zone and module are constant, so most expectations
 * can be literal strings. Bad patterns are checked by their exact error text, and the splitting of
 * function names is checked on plain signature strings, without a record.
 */
#include "logging/string_formatter.h"

#include <gtest/gtest.h>

#include "logging/caller.h"

namespace logging {
namespace {

// As a default argument, where is the position of the call to Line, not of this function. The
// record's time is 21:08:27 UTC plus 4.211 ms, which prints as 14:08:27.004 in a zone seven hours
// behind.
std::string Line(std::string_view pattern, Level level, uint64_t id, std::string_view message = "hi",
                 std::source_location where = std::source_location::current()) {
  auto formatter = NewStringFormatter(pattern);
  EXPECT_TRUE(formatter.ok()) << formatter.error().Message();
  if (!formatter.ok()) return "";
  const base::FormatArg args[] = {message};
  Record r(id, base::Time::FromUnix(1502831307, 4211000).InFixedZone(-7 * 3600), "M", level, "%s", args, where);
  std::string out;
  EXPECT_FALSE((*formatter)->Format(r, out));
  return out;
}

// A pattern without a usable verb is quoted whole: no "%{" at all, a name with a capital letter,
// or a layout that is empty or contains a newline. A well-formed verb with an unknown name is
// reported by that name alone, even after a valid verb.
TEST(StringFormatterTest, PatternErrors) {
  struct Case {
    std::string_view pattern;
    std::string_view error;
  } cases[] = {
      {"plain text", "logger: invalid log format: plain text"},
      {"", "logger: invalid log format: "},
      {"%{Level} %{level:}", "logger: invalid log format: %{Level} %{level:}"},
      {"%{level:a\nb}", "logger: invalid log format: %{level:a\nb}"},
      {"%{message} %{bogus}", "logger: unknown variable: bogus"},
      {"%{bogus:x}", "logger: unknown variable: bogus"},
  };
  for (const Case& c : cases) {
    auto formatter = NewStringFormatter(c.pattern);
    ASSERT_FALSE(formatter.ok()) << c.pattern;
    EXPECT_EQ(formatter.error().Message(), c.error);
  }
}

TEST(StringFormatterTest, LevelInitialsAndIds) {
  std::string initials;
  for (Level l : {CRITICAL, ERROR, WARNING, NOTICE, INFO, DEBUG}) initials += Line("%{level:.1s}", l, 1);
  EXPECT_EQ(initials, "CEWNID");
  EXPECT_EQ(Line("%{id:03x}", INFO, 1), "001");
  // The width is a minimum: 1 is padded to 001, while 4096 is 0x1000 and keeps all four digits.
  EXPECT_EQ(Line("%{id:03x}", INFO, 4096), "1000");
  EXPECT_EQ(Line("[%{level:.4s}] %{id} %{level}", CRITICAL, 31), "[CRIT] 31 CRITICAL");
}

TEST(StringFormatterTest, Verbs) {
  // Captured once and passed to Line, so that the file verbs report this line rather than that of
  // the loop. shortfunc gives TestBody because GoogleTest puts the body of a test into a method of
  // that name.
  const auto where = std::source_location::current();
  const std::string line = std::to_string(where.line());
  struct Case {
    std::string_view pattern;
    std::string want;
  } cases[] = {
      {"%{time}", "2017-08-15T14:08:27.004-07:00"},
      {"%{time:%H%M%S%.6f}", "140827.004211"},
      {"<%{module}> %{message:q}!", "<M> \"hi\"!"},
      {"%{shortfile}", "string_formatter_test.cpp:" + line},
      {"%{shortfunc}", "TestBody"},
      {"%{longpkg}|%{shortpkg}", "logging|logging"},
      {"%{color}x%{color:reset}", "\x1b[31mx\x1b[0m"},
      {"%{color:bold}", "\x1b[31;1m"},
      {"%{pid}", std::to_string(getpid())},
      {"%{program}", program_invocation_short_name},
  };
  for (const Case& c : cases) EXPECT_EQ(Line(c.pattern, ERROR, 7, "hi", where), c.want) << c.pattern;
  // The leading directories depend on where the source is built, so only the tail is compared.
  EXPECT_TRUE(Line("%{longfile}", ERROR, 7, "hi", where).ends_with("/logging/string_formatter_test.cpp:" + line));
  EXPECT_EQ(Line("%{longfunc}", ERROR, 7, "hi", where).substr(0, 9), "{anonymou");
  EXPECT_EQ(Line("%{color}", INFO, 1), "");
  // The first closing brace is taken as the layout, so the directive is "%}", which the formatting
  // code reports inside the line.
  EXPECT_TRUE(Line("%{level:}}", ERROR, 1).starts_with("%!}(")) << "a bad directive shows, never fails";
  EXPECT_FALSE(Line("%{callpath}", INFO, 1).empty());
  EXPECT_EQ(Line("%{callpath:2}", INFO, 1).substr(0, 2), "~.");
}

TEST(CallerTest, FunctionNames) {
  struct Case {
    std::string_view signature, qualified, package, function, short_name;
  } cases[] = {
      {"void logging::{anonymous}::Foo(int)", "logging::{anonymous}::Foo", "logging", "{anonymous}::Foo", "Foo"},
      {"virtual void logger::Standard::Log(logger::Op, const base::Context*) const", "logger::Standard::Log",
       "logger", "Standard::Log", "Log"},
      {"std::map<int, int> a::B<std::pair<int, int> >::get() const", "a::B<std::pair<int, int> >::get", "a",
       "B<std::pair<int, int> >::get", "get"},
      {"auto x::Y::operator()(int) const", "x::Y::operator()", "x", "Y::operator()", "operator()"},
      {"x::F()::<lambda(int)>", "x::F", "x", "F", "F"},
      {"int main()", "main", "???", "???", "???"},
  };
  for (const Case& c : cases) {
    std::string_view q = QualifiedFunctionName(c.signature);
    EXPECT_EQ(q, c.qualified);
    FunctionParts parts = SplitFunctionName(q);
    EXPECT_EQ(parts.package, c.package);
    EXPECT_EQ(parts.function, c.function);
    EXPECT_EQ(parts.function == "???" ? parts.function : ShortFunctionName(parts.function), c.short_name);
  }
}

// EXPECT_DEATH runs the call in a child process and matches its standard error, so the fatal exit
// does not end the test run.
TEST(StringFormatterDeathTest, MustStringFormatterFails) {
  EXPECT_DEATH(MustStringFormatter("no verbs"),
               "Failed to initialized string formatter: logger: invalid log format: no verbs");
}

}  // namespace
}  // namespace logging
