#include "base/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "base/duration.h"
#include "base/nullable.h"

namespace base {
namespace {

struct Named {
  std::string String() const { return "named!"; }
};

enum class Color { kRed = 2 };

struct Case {
  std::string got;
  std::string want;
};

void Check(const std::vector<Case>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(FormatTest, Integers) {
  Check({
      {Format("%d", 42), "42"},
      {Format("%v", -7), "-7"},
      {Format("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
      {Format("%+d % d", 3, 3), "+3  3"},
      {Format("%x %X %#x %o %#o %O %b %#b", 255, 255, 255, 8, 8, 8, 5, 5),
       "ff FF 0xff 10 010 0o10 101 0b101"},
      {Format("%x", -255), "-ff"},
      {Format("%.3d|%.0d|%8.3d", 7, 0, -7), "007||    -007"},
      {Format("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Format("%d", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Format("%c%c", 65, 0x4E16), "A\xE4\xB8\x96"},
      {Format("%q", 'x'), "\"x\""},
      {Format("%q", 120), "'x'"},
      {Format("%U %#U", 0x1F600, 65), "U+1F600 U+0041 'A'"},
      {Format("%d", uint8_t{200}), "200"},
      {Format("%v", Color::kRed), "2"},
  });
}

TEST(FormatTest, TextAndQuoting) {
  Check({
      {Format("%s|%v", "abc", std::string("def")), "abc|def"},
      {Format("%q", "a\"b\\c\n\t\x01\x7f"), R"("a\"b\\c\n\t\x01\x7f")"},
      {Format("%q", "\xff\xfe"), R"("\xff\xfe")"},
      {Format("%q", "h\xC3\xA9llo \xE4\xB8\x96"), "\"h\xC3\xA9llo \xE4\xB8\x96\""},
      {Format("%+q", "h\xC3\xA9llo \xF0\x9F\x98\x80"), R"("h\u00e9llo \U0001f600")"},
      {Format("%#q", "raw"), "`raw`"},
      {Format("%#q", "has`tick"), "\"has`tick\""},
      {Format("%q", "\a\b\f\r\v"), R"("\a\b\f\r\v")"},
      {Format("%q", "\xC2\x80"), R"("\u0080")"},
      {Format("%x|%X|% x|%#x", "hi", "hi", "hi", "hi"), "6869|6869|68 69|0x6869"},
      {Format("%.2s|%5.1s|%-4s|", "abcdef", "xyz", "ab"), "ab|    x|ab  |"},
      {Format("%3s|", "\xC3\xA9"), "  \xC3\xA9|"},
      {Format("%05s", "ab"), "000ab"},
      {Format("%s", Named{}), "named!"},
      {Format("%v", kSecond * 90), "1m30s"},
  });
}

TEST(FormatTest, Bytes) {
  Bytes b{0x01, 0xab, 0xff};
  Check({
      {Format("%x", b), "01abff"},
      {Format("%X", b), "01ABFF"},
      {Format("% x", b), "01 ab ff"},
      {Format("%v", b), "[1 171 255]"},
      {Format("%v", Bytes()), "[]"},
      {Format("%s", Bytes::FromString("hey")), "hey"},
      {Format("%q", Bytes::FromString("a\n")), R"("a\n")"},
      {Format("%x", std::vector<uint8_t>{0xde, 0xad}), "dead"},
      {Format("%.1x", b), "01"},
  });
}

TEST(FormatTest, FloatsAndBools) {
  Check({
      {Format("%v", 1.5), "1.5"},
      {Format("%v", 100000.0), "100000"},
      {Format("%v", 1000000.0), "1e+06"},
      {Format("%v", 1e-5), "1e-05"},
      {Format("%v", 0.0001), "0.0001"},
      {Format("%v", 0.1f), "0.1"},
      {Format("%f|%.2f|%8.3f", 3.14159, 3.14159, -3.14159), "3.141590|3.14|  -3.142"},
      {Format("%e|%.2E", 1234.5678, 1234.5678), "1.234568e+03|1.23E+03"},
      {Format("%g|%.3g", 1234.5678, 1234.5678), "1234.5678|1.23e+03"},
      {Format("%v %v %v", std::nan(""), std::numeric_limits<double>::infinity(),
              -std::numeric_limits<double>::infinity()),
       "NaN +Inf -Inf"},
      {Format("%+.1f|%06.2f", 2.0, -1.5), "+2.0|-01.50"},
      {Format("%v %t", true, false), "true false"},
      {Format("%d", true), "%!d(bool=true)"},
  });
}

TEST(FormatTest, ContainersPointersAndTypes) {
  std::vector<int> v{1, 2, 3};
  std::map<std::string, int> m{{"b", 2}, {"a", 1}};
  std::optional<int> none;
  std::optional<int> some = 5;
  int x = 0;
  const int* null_ptr = nullptr;
  Check({
      {Format("%v", v), "[1 2 3]"},
      {Format("%v", std::vector<std::string>{"a", "b"}), "[a b]"},
      {Format("%q", std::vector<std::string>{"a", "b"}), R"(["a" "b"])"},
      {Format("%v", m), "map[a:1 b:2]"},
      {Format("%v %v", none, some), "<nil> 5"},
      {Format("%v", null_ptr), "<nil>"},
      {Format("%p", null_ptr), "0x0"},
      {Format("%v", List<int>()), "[]"},
      {Format("%T %T %T", 1, std::string("s"), 2.5), "int std::string double"},
      {Format("%T", Named{}), "base::(anonymous namespace)::Named"},
      {Format("%d", "str"), "%!d(std::string=str)"},
  });
  EXPECT_EQ(Format("%p", &x).substr(0, 2), "0x");
}

TEST(FormatTest, ErrorsAndArguments) {
  Error err = NewError("boom");
  Error wrapped = Wrap(err, "while testing");
  Check({
      {Format("%v", err), "boom"},
      {Format("%s|%q", err, err), "boom|\"boom\""},
      {Format("%v", wrapped), "while testing: boom"},
      {Format("%v", Error()), "<nil>"},
      {Format("%d %d", 1), "1 %!d(MISSING)"},
      {Format("%d", 1, "x"), "1%!(EXTRA std::string=x)"},
      {Format("100%%"), "100%"},
      {Format("trailing %"), "trailing %!(NOVERB)"},
      {Format("%z", 1), "%!z(int=1)"},
      {Format("%*d|%-*d|%.*f", 4, 7, 3, 7, 2, 1.0), "   7|7  |1.00"},
      {Format("%*d", "w", 7), "%!(BADWIDTH)7"},
      {Format("[pos %d]: %s", 3, "x"), "[pos 3]: x"},
  });
  EXPECT_NE(Format("%+v", wrapped).find("while testing: boom\n\t"), std::string::npos);
}

TEST(FormatTest, ErrorfKeepsWrappedCause) {
  Error cause = NewError("inner");
  Error outer = Errorf("outer: %w", cause);
  EXPECT_EQ(outer.Message(), "outer: inner");
  EXPECT_TRUE(causeIs(outer, cause));
  EXPECT_FALSE(causeIs(Errorf("outer: %v", cause), cause));
}

TEST(FormatTest, OutsideTextAsArgumentIsNeverInterpreted) {
  std::string hostile = "%s%d%n%x%!";
  EXPECT_EQ(Format("%s", hostile), hostile);
}

}  // namespace
}  // namespace base
