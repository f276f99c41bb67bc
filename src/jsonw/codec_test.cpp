/*
 * Checks Parse and Encode against nlohmann::json, comparing what each document means before and
 * after the round trip, and then checks that a second round leaves the written text unchanged.
 */
#include "jsonw/codec.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace jsonw {
namespace {

// The other reader agrees on what these documents mean.
TEST(CodecTest, AgreesWithAnotherReader) {
  // 12345678901234567890 is too large for int64_t, and kAsText keeps its digits as they stand.
  const char* documents[] = {
      R"({"a":[1,2.5,-3e-2,{"b":null}],"c":"d\u00e9\n","e":true,"f":false})",
      R"(  [ 1 , [ ] , { } , "\ud83d\ude00" , "\u2028" , 1E40 ]  )",
      R"({"z":{"y":{"x":[["<&>"]]}},"":0,"\u0000":"\u001f"})",
      R"("just a string")",
      "12345678901234567890",
      "-0.000001",
  };
  for (const char* doc : documents) {
    base::Result<Value> v = Parse(doc, Numbers::kAsText);
    ASSERT_TRUE(v.ok()) << doc << ": " << v.error().Message();
    base::Result<std::string> out = Encode(*v);
    ASSERT_TRUE(out.ok()) << out.error().Message();
    // Values are compared, not texts, since Encode drops white space and may reorder members.
    EXPECT_EQ(nlohmann::json::parse(*out), nlohmann::json::parse(doc)) << doc << " -> " << *out;
    // Canonical output is a fixed point.
    base::Result<Value> again = Parse(*out, Numbers::kAsText);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*Encode(*again), *out);
  }
}

}  // namespace
}  // namespace jsonw
