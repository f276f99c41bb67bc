/*
 * Checks the conversions in both directions, the position reported for malformed input and where
 * the views end.
 */
#include "platform/winapi/utf16.h"

#include <gtest/gtest.h>

namespace winapi {
namespace {

TEST(Utf16Test, RoundTripsEveryEncodingLength) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"plain.txt", u"plain.txt"},
      {"\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9"},           // two-byte forms
      {"\xe2\x82\xac\xef\xbf\xbf", u"\u20ac\uffff"},     // three-byte forms
      {"\xf0\x9f\x98\x80", u"\xd83d\xde00"},             // U+1F600: a surrogate pair
      {"\xf4\x8f\xbf\xbf", u"\xdbff\xdfff"},             // U+10FFFF, the last code point
  };
  // Each direction starts from the table's own values, so an error in one conversion cannot cancel
  // out an error in the other.
  for (const Case& c : cases) {
    auto utf16 = Utf16FromUtf8(c.utf8);
    ASSERT_TRUE(utf16.ok()) << c.utf8;
    EXPECT_EQ(*utf16, c.utf16) << c.utf8;
    auto utf8 = Utf8FromUtf16(c.utf16);
    ASSERT_TRUE(utf8.ok()) << c.utf8;
    EXPECT_EQ(*utf8, c.utf8);
  }
}

TEST(Utf16Test, RefusesMalformedUtf8) {
  struct Case {
    std::string text;
    size_t position;
  };
  // The position is the byte where the bad sequence starts, not the byte that breaks it: in
  // "ok\xc3\x28" the lead byte at 2 is reported, though the mismatch shows at 3.
  const Case cases[] = {
      {"a\x80", 1},                 // a lone continuation byte
      {"ab\xc3", 2},                // cut short
      {"\xe2\x82", 0},              // cut short
      {"\xc0\xaf", 0},              // overlong "/"
      {"\xe0\x80\xaf", 0},          // overlong "/"
      {"\xed\xa0\x80", 0},          // an encoded surrogate
      {"\xf4\x90\x80\x80", 0},      // beyond U+10FFFF
      {"\xff", 0},                  // never valid
      {"ok\xc3\x28", 2},            // a lead byte without its continuation
  };
  for (const Case& c : cases) {
    auto utf16 = Utf16FromUtf8(c.text);
    ASSERT_FALSE(utf16.ok()) << testing::PrintToString(c.text);
    const auto* err = base::errorAs<EncodingError>(utf16.error());
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->position(), c.position) << testing::PrintToString(c.text);
  }
}

TEST(Utf16Test, RefusesUnpairedSurrogates) {
  // A high surrogate at the end, one before a plain letter, a low one alone, and a pair in the
  // wrong order. The second literal is split because "b" would otherwise be read as another hex
  // digit of the escape.
  const std::u16string cases[] = {u"\xd83d", u"a\xd83d" u"b", u"\xde00", u"\xde00\xd83d"};
  for (const auto& text : cases) {
    auto utf8 = Utf8FromUtf16(text);
    EXPECT_FALSE(utf8.ok());
    EXPECT_TRUE(base::causeIs<EncodingError>(utf8.error()));
  }
  EXPECT_EQ(Utf8FromUtf16(u"\xd83d").error().Message(), "invalid UTF-16 at position 0");
}

TEST(Utf16Test, ViewsStopAtTheTerminatorOrTheBufferEnd) {
  EXPECT_EQ(Utf16View(nullptr), u"");
  EXPECT_EQ(Utf16View(u"abc"), u"abc");
  // Has no terminator, so only the limit of 4 keeps the view inside the array.
  const char16_t buffer[4] = {u'a', u'b', u'c', u'd'};
  EXPECT_EQ(Utf16View(buffer, 4), u"abcd");
  EXPECT_EQ(Utf16View(u"ab\0cd", 5), u"ab");
}

}  // namespace
}  // namespace winapi
