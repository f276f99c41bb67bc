/*
 * Compares whole output texts, so key order, indentation, omitted fields and the final line feed
 * are checked together, then checks that malformed text gives an error.
 */
#include "libfs/pretty_json.h"

#include <gtest/gtest.h>

namespace libfs {
namespace {

TEST(PrettyJSONTest, LayoutRules) {
  JSON record = JSON::object();
  record["Zeta"] = 1;  // declaration order, not alphabetical
  SetOmitEmpty(record, "Empty", "");
  SetOmitEmpty(record, "Zero", 0);
  SetOmitEmpty(record, "None", JSON::array());
  SetOmitEmpty(record, "Kept", "x");
  // Half a second, 500000000 ns, prints as .5 without trailing zeros; the whole second below
  // prints no fraction.
  record["When"] = JSONTime(base::Time::FromUnix(1257894000, 500000000));
  record["Whole"] = JSONTime(base::Time::FromUnix(1257894000));
  std::map<std::string, int> m = {{"b", 2}, {"a", 1}};
  record["Map"] = JSONSortedMap(m, [](int v) { return JSON(v); });
  // Set directly, not through SetOmitEmpty, so the empty list stays in the output.
  record["List"] = JSON::array();

  const base::Result<std::string> text = PrettyJSON(record);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "{\n"
            "  \"Zeta\": 1,\n"
            "  \"Kept\": \"x\",\n"
            "  \"When\": \"2009-11-10T23:00:00.5Z\",\n"
            "  \"Whole\": \"2009-11-10T23:00:00Z\",\n"
            "  \"Map\": {\n"
            "    \"a\": 1,\n"
            "    \"b\": 2\n"
            "  },\n"
            "  \"List\": []\n"
            "}\n");
  EXPECT_EQ(*PrettyJSON(JSON::array()), "[]\n");
  EXPECT_EQ(*CompactJSON(record["Map"]), "{\"a\":1,\"b\":2}\n");
}

TEST(PrettyJSONTest, MalformedTextIsAnError) {
  JSON bad = JSON::object();
  // The byte 0xff cannot occur in UTF-8, so the dump throws and PrettyJSON returns the error.
  bad["name"] = std::string("\xff");
  const base::Result<std::string> text = PrettyJSON(bad);
  ASSERT_FALSE(text.ok());
  EXPECT_NE(text.error().Message().find("json:"), std::string::npos);
}

}  // namespace
}  // namespace libfs
