/*
 * Round-trips small values through SerializeToFile, SerializeToFileIfNotExist and
 * DeserializeFromFile with the msgpack codec, on real files in a temporary directory. The tests
 * check file contents, permission bits and error texts, because callers can see all three.
 * Expected contents come from encoding the same value in memory, so no byte layout is fixed here.
 */
#include "tarncodec/helpers.h"

#include <gtest/gtest.h>

#include <string>

#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "ioutil/testing/temp_dir.h"
#include "ioutil/write_file.h"

namespace tarncodec {
namespace {

// Two fields under the short keys n and s; the defaulted comparison covers both, so a field lost
// on the way shows up as inequality.
struct Record {
  std::string name;
  int64_t size = 0;
  TARN_CODEC_RECORD(Record, TARN_CODEC_FIELD(name, "n"), TARN_CODEC_FIELD(size, "s"));
  friend bool operator==(const Record&, const Record&) = default;
};

class RecordFileTest : public ioutil::testing::TempDirTest {
 protected:
  std::shared_ptr<Codec> codec_ = NewCodecMsgpack();

  std::string Contents(const std::string& path) { return ioutil::ReadFile(path)->str(); }
  // The mask keeps the nine permission bits and drops any others in the mode.
  uint32_t Mode(const std::string& path) { return ioutil::Stat(path)->mode & 0777; }
};

TEST_F(RecordFileTest, SerializeMakesDirectoryAndFileWithTheirModes) {
  const std::string path = Path("md/0001/record");
  ASSERT_TRUE(SerializeToFile(*codec_, Record{.name = "a", .size = 1}, path).ok());
  EXPECT_EQ(Mode(Path("md")), 0700u);
  EXPECT_EQ(Mode(Path("md/0001")), 0700u);
  EXPECT_EQ(Mode(path), 0600u);
  Record back;
  ASSERT_TRUE(DeserializeFromFile(*codec_, path, &back).ok());
  EXPECT_EQ(back, (Record{.name = "a", .size = 1}));
}

// The 500 old bytes are far longer than the new encoding, so writing over them without truncation
// would leave a tail of x.
TEST_F(RecordFileTest, SerializeOverALongerFileLeavesExactlyTheNewEncoding) {
  const std::string path = Path("record");
  ASSERT_TRUE(ioutil::WriteFile(path, base::Bytes(500, 'x'), 0600).ok());
  const Record r{.name = "short", .size = 2};
  ASSERT_TRUE(SerializeToFile(*codec_, r, path).ok());
  EXPECT_EQ(Contents(path), codec_->Encode(r)->str());
}

TEST_F(RecordFileTest, IfNotExistLeavesAnExistingFileUntouched) {
  const std::string path = Path("record");
  // Mode 0640 differs from the 0600 of a newly written record, so a rewrite would show in the mode
  // as well as in the text.
  ASSERT_TRUE(ioutil::WriteFile(path, base::AsBytes("not a record at all"), 0640).ok());
  ASSERT_TRUE(SerializeToFileIfNotExist(*codec_, Record{.name = "new"}, path).ok());
  EXPECT_EQ(Contents(path), "not a record at all");
  EXPECT_EQ(Mode(path), 0640u);

  const std::string fresh = Path("missing/dir/record");
  ASSERT_TRUE(SerializeToFileIfNotExist(*codec_, Record{.name = "new"}, fresh).ok());
  EXPECT_EQ(Mode(Path("missing/dir")), 0700u);
  EXPECT_EQ(Mode(fresh), 0600u);
  EXPECT_EQ(Contents(fresh), codec_->Encode(Record{.name = "new"})->str());

  // A status query that fails for another reason is returned, and nothing is written.
  ASSERT_TRUE(ioutil::WriteFile(Path("file"), base::AsBytes("x"), 0600).ok());
  // The parent here is a regular file, so the path cannot be queried, which is not the same as a
  // record that does not exist yet.
  base::Error err = SerializeToFileIfNotExist(*codec_, Record{}, Path("file/record"));
  EXPECT_EQ(err.Message().rfind("failed to stat", 0), 0u) << err.Message();
}

TEST_F(RecordFileTest, MissingFileNamesThePathAndLeavesTheTarget) {
  const std::string path = Path("nothing-here");
  Record target{.name = "kept", .size = 5};
  base::Error err = DeserializeFromFile(*codec_, path, &target);
  EXPECT_EQ(err.Message().rfind("failed to read file \"" + path + "\"", 0), 0u) << err.Message();
  EXPECT_TRUE(ioutil::IsNotExist(err));
  EXPECT_EQ(target, (Record{.name = "kept", .size = 5}));

  // MessagePack never uses the byte 0xc1, so the file reads well but cannot be decoded.
  ASSERT_TRUE(ioutil::WriteFile(path, base::AsBytes("\xc1"), 0600).ok());
  EXPECT_EQ(DeserializeFromFile(*codec_, path, &target).Message().rfind("failed to decode", 0), 0u);
}

TEST_F(RecordFileTest, UnencodableValueWritesNothing) {
  // Its MarshalBinary fails, which makes the encoding fail before a file is created.
  struct Bad {
    base::Result<base::Bytes> MarshalBinary() const { return base::NewError("no"); }
    base::Error UnmarshalBinary(std::span<const uint8_t>) { return {}; }
  };
  const std::string path = Path("bad");
  EXPECT_EQ(SerializeToFile(*codec_, Bad{}, path).Message(), "failed to encode: no");
  EXPECT_TRUE(ioutil::IsNotExist(ioutil::Stat(path).error()));
}

}  // namespace
}  // namespace tarncodec
