#include "libob/stream/stream.h"

#include <gtest/gtest.h>

#include "base/testing/background.h"
#include "libob/errors/stream_errors.h"

namespace libob {
namespace {

using base::testing::kCtx;

class StringReader : public ReadCloseSeeker {
 public:
  explicit StringReader(std::string text) : text_(std::move(text)) {}
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    if (pos_ >= text_.size()) return base::EndOfStream();
    const size_t n = std::min(out.size(), text_.size() - pos_);
    std::copy_n(text_.data() + pos_, n, out.data());
    pos_ += n;
    return n;
  }
  base::Result<int64_t> Seek(int64_t offset, SeekOrigin origin) override {
    if (fail_seek) return base::NewError("seek failed");
    pos_ = static_cast<size_t>(offset);
    return offset;
  }
  base::Error Close() override {
    ++closes;
    return close_err;
  }

  bool fail_seek = false;
  base::Error close_err;
  int closes = 0;

 private:
  std::string text_;
  size_t pos_ = 0;
};

class StringWriter : public WriteCloser {
 public:
  base::Result<size_t> Write(std::span<const uint8_t> data) override {
    text.append(data.begin(), data.end());
    return data.size();
  }
  base::Error Close() override {
    ++closes;
    return close_err;
  }
  std::string text;
  base::Error close_err;
  int closes = 0;
};

oxbeam1::ReadArg ReadReq(oxbeam1::Stream s, int32_t sz) { return {.SessionID = 9, .S = s, .Sz = sz}; }

std::string Text(const base::Result<base::Bytes>& r) { return r.has_value() ? r->str() : "<none>"; }

class StreamsTest : public ::testing::Test {
 protected:
  ExportedStreams table_;
  Streams streams_{table_};
};

TEST_F(StreamsTest, NumbersStartAtOneAndAreNeverReused) {
  oxbeam1::Stream a = streams_.ExportReader(std::make_shared<StringReader>("a"));
  oxbeam1::Stream b = streams_.ExportWriter(std::make_shared<StringWriter>());
  EXPECT_EQ(a.Fd, 1);
  EXPECT_EQ(b.Fd, 2);
  ASSERT_FALSE(streams_.Close(kCtx, {.S = a}));
  EXPECT_EQ(streams_.ExportReader(std::make_shared<StringReader>("c")).Fd, 3);
}

TEST_F(StreamsTest, ReadShortAtEndAndAfterReset) {
  auto reader = std::make_shared<StringReader>("hello");
  oxbeam1::Stream s = streams_.ExportReader(reader);
  base::Result<base::Bytes> first = streams_.Read(kCtx, ReadReq(s, 3));
  EXPECT_EQ(Text(first), "hel");
  EXPECT_TRUE(first.ok());
  EXPECT_EQ(Text(streams_.Read(kCtx, ReadReq(s, 100))), "lo");  // only what was read
  base::Result<base::Bytes> end = streams_.Read(kCtx, ReadReq(s, 100));
  EXPECT_EQ(end.error(), base::EndOfStream());
  EXPECT_TRUE(end.has_value() && end->empty());

  ASSERT_FALSE(streams_.Reset(kCtx, {.S = s}));
  EXPECT_EQ(Text(streams_.Read(kCtx, ReadReq(s, 100))), "hello");
  EXPECT_EQ(streams_.Read(kCtx, ReadReq(s, -1)).error().Message(), "negative read size -1");
}

TEST_F(StreamsTest, WriteGoesToTheWriter) {
  auto writer = std::make_shared<StringWriter>();
  oxbeam1::Stream s = streams_.ExportWriter(writer);
  base::Result<int> n = streams_.Write(kCtx, {.S = s, .Buf = base::Bytes::FromString("abc")});
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(writer->text, "abc");
  ASSERT_FALSE(streams_.Close(kCtx, {.S = s}));
  EXPECT_EQ(writer->closes, 1);
}

TEST_F(StreamsTest, ErrorsOfEachRequest) {
  oxbeam1::Stream r = streams_.ExportReader(std::make_shared<StringReader>("x"));
  oxbeam1::Stream w = streams_.ExportWriter(std::make_shared<StringWriter>());
  const oxbeam1::Stream none{42};
  const std::string kNotFound = "stream wasn't found";
  const std::string kWrongKind = "found a stream but not of right kind";
  struct Case {
    const char* what;
    base::Error err;
    std::string text;
  } cases[] = {
      {"read unknown", streams_.Read(kCtx, ReadReq(none, 1)).error(), kNotFound},
      {"write unknown", streams_.Write(kCtx, {.S = none, .Buf = base::Bytes::FromString("a")}).error(), kNotFound},
      {"close unknown", streams_.Close(kCtx, {.S = none}), kNotFound},
      {"reset unknown", streams_.Reset(kCtx, {.S = none}), kNotFound},
      {"read a writer", streams_.Read(kCtx, ReadReq(w, 1)).error(), kWrongKind},
      {"write a reader", streams_.Write(kCtx, {.S = r, .Buf = base::Bytes::FromString("a")}).error(), kWrongKind},
      {"reset a writer", streams_.Reset(kCtx, {.S = w}), kNotFound},
  };
  for (const Case& c : cases) EXPECT_EQ(c.err.Message(), c.text) << c.what;
  EXPECT_TRUE(base::isType<StreamWrongKindError>(streams_.GetReader(w.Fd).error()));
  EXPECT_TRUE(base::isType<StreamNotFoundError>(streams_.GetWriter(none.Fd).error()));

  ASSERT_FALSE(streams_.Close(kCtx, {.S = r}));
  EXPECT_EQ(streams_.Close(kCtx, {.S = r}).Message(), kNotFound);  // a second close
  EXPECT_EQ(streams_.Read(kCtx, ReadReq(r, 1)).error().Message(), kNotFound);
}

TEST_F(StreamsTest, FailedCloseAndSeekAreReportedAndCloseForgetsTheStream) {
  auto reader = std::make_shared<StringReader>("x");
  reader->close_err = base::NewError("close failed");
  reader->fail_seek = true;
  oxbeam1::Stream s = streams_.ExportReader(reader);
  EXPECT_EQ(streams_.Reset(kCtx, {.S = s}).Message(), "seek failed");
  EXPECT_EQ(streams_.Close(kCtx, {.S = s}).Message(), "close failed");
  EXPECT_EQ(streams_.Close(kCtx, {.S = s}).Message(), "stream wasn't found");
  EXPECT_EQ(reader->closes, 1);
}

}  // namespace
}  // namespace libob
