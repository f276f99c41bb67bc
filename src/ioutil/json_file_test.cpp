/*
 * Checks the two JSON file functions on real files: a round trip with the exact text and
 * permission bits, and failures that must leave the caller's value or the disk unchanged.
 */
#include "ioutil/json_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "ioutil/testing/temp_dir.h"
#include "ioutil/write_file.h"
#include "jsonw/codec.h"

namespace ioutil {
namespace {

using testing::TempDirTest;

class JsonFileTest : public TempDirTest {};

// "name" goes in before "count", yet the expected text has "count" first: the written order is not
// that of insertion.
jsonw::Value Sample() {
  jsonw::Value doc = jsonw::Value::NewObject();
  (*doc.object())["name"] = jsonw::Value(std::string("tarn"));
  (*doc.object())["count"] = jsonw::Value(int64_t{3});
  return doc;
}

TEST_F(JsonFileTest, RoundTripMakesMissingDirectories) {
  const std::string path = Path("a/b/info.json");
  ASSERT_TRUE(SerializeToJSONFile(Sample(), path).ok());
  EXPECT_EQ(ReadFile(path)->str(), R"({"count":3,"name":"tarn"})");
  EXPECT_EQ(Stat(Path("a"))->mode & 0777, 0700u);
  EXPECT_EQ(Stat(Path("a/b"))->mode & 0777, 0700u);
  EXPECT_EQ(Stat(path)->mode & 0777, 0600u);

  jsonw::Value back;
  ASSERT_TRUE(DeserializeFromJSONFile(path, &back).ok());
  // Compared as encoded text, since numbers are read back as their text: the 3 is an integer in
  // Sample and the text "3" in `back`.
  EXPECT_EQ(*jsonw::Encode(back), *jsonw::Encode(Sample()));
}

TEST_F(JsonFileTest, Failures) {
  const std::string missing = Path("missing.json");
  // Starts out filled, so that a failed read that cleared or half replaced it would show in the
  // comparison below.
  jsonw::Value untouched = Sample();
  base::Error err = DeserializeFromJSONFile(missing, &untouched);
  EXPECT_TRUE(IsNotExist(err));
  EXPECT_EQ(err.Message().rfind("failed to read file \"" + missing + "\": ", 0), 0u);

  const std::string garbage = Path("garbage.json");
  ASSERT_TRUE(WriteFile(garbage, base::AsBytes("{nope"), 0600).ok());
  err = DeserializeFromJSONFile(garbage, &untouched);
  EXPECT_EQ(err.Message().rfind("failed to unmarshal \"" + garbage + "\" as JSON: ", 0), 0u) << err.Message();
  EXPECT_EQ(*jsonw::Encode(untouched), *jsonw::Encode(Sample()));

  const std::string nan = Path("nan.json");
  err = SerializeToJSONFile(jsonw::Value(std::nan("")), nan);
  EXPECT_EQ(err.Message(), "failed to marshal \"" + nan + "\" as JSON: json: unsupported value: NaN");
  EXPECT_TRUE(IsNotExist(Stat(nan).error())) << "nothing is written";
}

}  // namespace
}  // namespace ioutil
