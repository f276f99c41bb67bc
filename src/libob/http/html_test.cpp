/*
 * Checks the parse and the lookups on a small malformed page, on odd input, on a large flat page
 * and on extreme nesting. The last two approach the arena's bounds from both sides: size alone
 * must not cause a refusal, while depth must end in an error and not a crash.
 */
#include "libob/http/html.h"

#include <gtest/gtest.h>

namespace libob {
namespace {

TEST(HTMLTest, ParsesElementsAttributesAndText) {
  base::Result<HTMLDocument> doc =
      ParseHTML("<title>T</title><div id=a class='x y'>one <b>two</b><!-- c --></div><p>three<my-tag k=v>4");
  ASSERT_TRUE(doc.ok());
  std::vector<int> divs = doc->ElementsByTag("div");
  ASSERT_EQ(divs.size(), 1u);
  EXPECT_EQ(doc->node(divs[0]).Attr("id"), "a");
  EXPECT_EQ(doc->node(divs[0]).Attr("class"), "x y");
  EXPECT_EQ(doc->node(divs[0]).Attr("missing"), "");
  // The comment inside the div adds nothing to its text.
  EXPECT_EQ(doc->Text(divs[0]), "one two");
  ASSERT_EQ(doc->ElementsByTag("title").size(), 1u);
  EXPECT_EQ(doc->Text(doc->ElementsByTag("title")[0]), "T");
  // The parser adds the elements a document lacks.
  EXPECT_EQ(doc->ElementsByTag("html").size(), 1u);
  EXPECT_EQ(doc->ElementsByTag("body").size(), 1u);
  ASSERT_EQ(doc->ElementsByTag("my-tag").size(), 1u);
  EXPECT_EQ(doc->node(doc->ElementsByTag("my-tag")[0]).Attr("k"), "v");
}

TEST(HTMLTest, AnyTextIsADocument) {
  std::string nested;
  for (int i = 0; i < 200; ++i) nested += "<div>";
  // The length is given because the literal begins with a zero byte and would otherwise make an
  // empty string.
  for (const std::string& text : {std::string(), std::string("\0\xff<<>>&#x0;", 11), nested}) {
    base::Result<HTMLDocument> doc = ParseHTML(text);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->ElementsByTag("body").size(), 1u);
  }
  EXPECT_EQ(ParseHTML(nested)->ElementsByTag("div").size(), 200u);
}

// The nesting stays constant here, so the memory allowance, which grows with the input, has to
// suffice for 20000 rows.
TEST(HTMLTest, LargeFlatPagesParse) {
  std::string page = "<html><body><table>";
  for (int i = 0; i < 20000; ++i) page += "<tr><td class=\"c\"><a href=\"/u/" + std::to_string(i) + "\">name</a></td></tr>";
  page += "</table></body></html>";
  base::Result<HTMLDocument> doc = ParseHTML(page);
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  EXPECT_EQ(doc->ElementsByTag("a").size(), 20000u);
}

TEST(HTMLTest, DeepNestingIsRefusedNotFatal) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  // Parsing this takes minutes; the budget ends it.
  EXPECT_EQ(ParseHTMLWithin(deep, std::chrono::milliseconds(50)).error().Message(),
            "html: the document is too large or nested too deeply to parse");
}

}  // namespace
}  // namespace libob
