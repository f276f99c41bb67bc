/*
 * Feeds text with escape sequences through ColorWriter and compares the result with an expected
 * list of events. The fake writer and the attribute callback append to the same list, so the order
 * of text and colour changes is checked too.
 */
#include "logger/color_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace logger {
namespace {

// Records text writes and attribute changes in the order they happen, as the
// console would see them.
struct FakeConsole : logging::Writer {
  std::vector<std::string> events;
  base::Error Write(std::string_view data) override {
    events.emplace_back(data);
    return {};
  }
};

std::vector<std::string> Console(std::string_view input) {
  auto console = std::make_shared<FakeConsole>();
  ColorWriter writer(console, 7, [console](uint16_t a) { console->events.push_back("attr " + std::to_string(a)); });
  EXPECT_FALSE(writer.Write(input));
  EXPECT_EQ(writer.Fd(), 7);
  return console->events;
}

using Events = std::vector<std::string>;

// In the bold case code 1 maps to 8, outside 1 to 7, so the last foreground 7 is taken and bold
// adds 8, giving 15; code 31 then gives 4 + 8 = 12. A background code such as 44 likewise repeats
// the last foreground.
TEST(ColorWriterTest, EscapesBecomeAttributes) {
  struct Case {
    std::string_view input;
    Events want;
  } cases[] = {
      {"plain text\n", {"plain text\n"}},
      {"\x1b[31m- ERROR boom\x1b[0m\n", {"attr 4", "- ERROR boom", "attr 7", "\n"}},
      {"\x1b[35mc\x1b[33mw\x1b[32mn\x1b[36md", {"attr 5", "c", "attr 6", "w", "attr 2", "n", "attr 3", "d"}},
      {"\x1b[1m\x1b[31mx\x1b[0my", {"attr 15", "attr 12", "x", "attr 7", "y"}},
      {"\x1b[1m\x1b[32m\x1b[44m", {"attr 15", "attr 10", "attr 10"}},
      {"\x1b[32m\x1b[44m", {"attr 2", "attr 2"}},
      {"\x1b[35;1mM", {"attr 7", "M"}},  // 351 wraps to 95, a bright colour
      {"\x1b[99mx", {"x"}},
      {"\x1b[123456m", {"m"}},
      {"\x1b[3", {}},
      {"ab\x1b[", {"ab", "["}},
      {"\x1b[Dx\x1b[Ky", {"\b", "x", "y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Console(c.input), c.want) << testing::PrintToString(std::string(c.input));
}

}  // namespace
}  // namespace logger
