/*
 * Tests the armour writer and reader against fixed texts, against each other and with damaged or
 * cut-off input. Encoded and DecodeFrom do the whole trip in one call each, and DecodeFrom folds
 * an error of Decode or of the body into one string, so that a table of cases can compare it.
 * Expected checksums are made with the encoder itself; the fixed text for an empty body ties them
 * to a known value. Further readers and writers force one-byte reads and failing writes.
 */
#include "crypto/openpgp/armor/armor.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/openpgp/errors/kinds.h"

namespace armor {
namespace {

// An Error tests true when it holds a failure, so EXPECT_FALSE means that the write or the close
// succeeded.
std::string Encoded(std::string_view type, const std::map<std::string, std::string>& headers,
                    std::string_view body) {
  streams::BufferWriter out;
  auto w = Encode(out, type, headers);
  EXPECT_TRUE(w.ok());
  EXPECT_FALSE((*w)->Write(body));
  EXPECT_FALSE((*w)->Close());
  return std::string(out.bytes().view());
}

// A fixed pattern that starts 3, 10, 17 and runs through all 256 byte values before it repeats,
// since 7 is odd.
std::string Bytes(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

// Hands out one byte per read, so that every buffer boundary is met.
class TrickleReader : public streams::Reader {
 public:
  explicit TrickleReader(std::string_view text) : inner_(text) {}
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    return inner_.Read(out.first(std::min<size_t>(out.size(), 1)));
  }

 private:
  streams::BytesReader inner_;
};

struct Decoded {
  std::string type;
  std::map<std::string, std::string> headers;
  std::string body;
  std::string error;  // of Decode or of reading the body; empty for none
};

// When the body fails, the type and headers are already filled in but the body stays empty, even
// if some of it had been read.
Decoded DecodeFrom(streams::ReaderPtr in) {
  Decoded out;
  base::Result<std::shared_ptr<Block>> block = Decode(in);
  if (!block.ok()) {
    out.error = block.error().Message();
    return out;
  }
  out.type = (*block)->Type;
  out.headers = (*block)->Header;
  base::Result<base::Bytes> body = streams::ReadAll(*(*block)->Body);
  if (!body.ok()) {
    out.error = body.error().Message();
    return out;
  }
  out.body = std::string(body->view());
  return out;
}

Decoded DecodeText(std::string_view text) {
  return DecodeFrom(std::make_shared<streams::BytesReader>(text));
}

constexpr char kCorrupt[] = "openpgp: invalid data: armor invalid";

TEST(ArmorTest, EncodesLinesChecksumAndTrailer) {
  // The sizes sit around the line length: 48 bytes make exactly 64 base64 characters, and the 49th
  // starts a second line. One byte also shows the padding.
  struct Case {
    size_t size;
    const char* body_lines;  // the base64 text between the headers and the checksum
  } cases[] = {
      {0, ""},
      {1, "Aw==\n"},
      {48, "AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dzj6vH4/wYNFBsiKTA3PkVM\n"},
      {49,
       "AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dzj6vH4/wYNFBsiKTA3PkVM\n"
       "Uw==\n"},
  };
  for (const Case& c : cases) {
    const std::string body = Bytes(c.size);
    const uint32_t crc = crc24(kCRC24Init, base::AsBytes(body)) & 0xFFFFFF;
    const std::string crc_bytes = {static_cast<char>(crc >> 16), static_cast<char>(crc >> 8),
                                   static_cast<char>(crc)};
    // Three bytes encode to four characters without padding, and they stand right after the blank
    // line that ends the headers.
    std::string crc_text = Encoded("X", {}, crc_bytes);  // borrow the encoder for base64
    crc_text = crc_text.substr(crc_text.find("\n\n") + 2, 4);
    // The line feed after the last body line is the one the encoder puts before the checksum. With
    // no body it still appears, which is why the empty case needs one more here.
    const std::string want = "-----BEGIN X-----\n\n" + std::string(c.body_lines) +
                             (c.size == 0 ? "\n" : "") + "=" + crc_text + "\n-----END X-----\n";
    EXPECT_EQ(Encoded("X", {}, body), want) << c.size;
  }
  // The checksum of no data is the initial value.
  EXPECT_EQ(Encoded("PGP MESSAGE", {}, ""),
            "-----BEGIN PGP MESSAGE-----\n\n\n=twTO\n-----END PGP MESSAGE-----\n");
  EXPECT_EQ(crc24(kCRC24Init, {}), 0xB704CEu);
}

TEST(ArmorTest, HeadersAreWrittenAfterTheBeginLine) {
  const std::string text = Encoded("PGP SIGNATURE", {{"Comment", "made here"}, {"Version", "1"}}, "");
  // The first blank line ends the headers, so the comparison stops before the body.
  EXPECT_EQ(text.substr(0, text.find("\n\n") + 2),
            "-----BEGIN PGP SIGNATURE-----\nComment: made here\nVersion: 1\n\n");
}

TEST(ArmorTest, RoundTrips) {
  // A value that contains the separator itself has to survive, because the reader splits only at
  // the first one.
  const std::map<std::string, std::string> headers = {{"Comment", "a: b"}, {"Hash", "SHA512"}};
  // 0 to 3 go through the padding forms, 47 to 50 and 96 to 97 lie around full lines, and the
  // large sizes need many refills of the 100-byte buffer.
  for (size_t size : {0, 1, 2, 3, 47, 48, 49, 50, 96, 97, 1000, 5000}) {
    const std::string body = Bytes(size);
    const std::string text = Encoded("PGP PUBLIC KEY BLOCK", headers, body);
    for (int trickle = 0; trickle < 2; ++trickle) {
      // Neither source is a buffered reader, so Decode wraps both; the trickling one makes the
      // buffer fill a byte at a time.
      streams::ReaderPtr in = trickle ? streams::ReaderPtr(std::make_shared<TrickleReader>(text))
                                      : std::make_shared<streams::BytesReader>(text);
      const Decoded got = DecodeFrom(in);
      EXPECT_EQ(got.error, "") << size;
      EXPECT_EQ(got.type, "PGP PUBLIC KEY BLOCK");
      EXPECT_EQ(got.headers, headers);
      EXPECT_EQ(got.body, body) << size;
    }
  }
}

TEST(ArmorTest, WritesInPiecesGiveTheSameText) {
  const std::string body = Bytes(300);
  streams::BufferWriter out;
  auto w = Encode(out, "X", {});
  ASSERT_TRUE(w.ok());
  // Single-byte writes make the base64 groups and the lines fill across calls, and the checksum is
  // carried on from one to the next.
  for (char c : body) ASSERT_FALSE((*w)->Write(std::string_view(&c, 1)));
  ASSERT_FALSE((*w)->Close());
  EXPECT_EQ(std::string(out.bytes().view()), Encoded("X", {}, body));
}

// From here on the plain name Block means this function and hides the struct, so helpers that use
// the struct, such as DecodeFrom, have to stand above it.
std::string Block(std::string_view begin, std::string_view rest_after_headers) {
  return std::string(begin) + "\n\n" + std::string(rest_after_headers);
}

// The checksum line of the body, as the encoder writes it.
std::string ChecksumLine(std::string_view body) {
  // Skips the line feed and takes the equals sign with its four characters. No body line can start
  // with '=', since 64 is a multiple of 4 and padding never opens a group.
  const std::string text = Encoded("X", {}, body);
  return text.substr(text.find("\n=") + 1, 5);
}

TEST(ArmorTest, DecodeEdgeCases) {
  // "aGk=" is the base64 of "hi".
  const std::string hi_checksum = ChecksumLine("hi");
  const std::string hi_body = "aGk=\n" + hi_checksum + "\n-----END X-----\n";
  const std::string hi = Block("-----BEGIN X-----", hi_body);
  // An empty error means that decoding must succeed; the type and body count only then. Two cases
  // give the same error by different checks: 97 characters fit the buffer but exceed the limit of
  // 96, while 150 overflow the buffer and arrive as a continued line. The 96 letters 'A' that are
  // accepted decode to 72 zero bytes.
  struct Case {
    const char* name;
    std::string input;
    std::string type, body, error;
  } cases[] = {
      {"trailing spaces on the begin line", Block("-----BEGIN X-----   ", hi_body), "X", "hi", ""},
      {"CRLF line ends", "-----BEGIN X-----\r\n\r\naGk=\r\n" + hi_checksum + "\r\n-----END X-----\r\n",
       "X", "hi", ""},
      {"an empty type is no begin line", Block("-----BEGIN -----", hi_body), "", "", "EOF"},
      {"a one-letter type", Block("-----BEGIN Y-----", hi_body), "Y", "hi", ""},
      {"the last five bytes are not checked", Block("-----BEGIN Zabcde", hi_body), "Z", "hi", ""},
      {"garbage before the begin line", "junk\n\nmore junk\n" + hi, "X", "hi", ""},
      {"a header line without a separator restarts the search",
       "-----BEGIN A-----\nnot a header\n\n" + hi, "X", "hi", ""},
      {"so does a header with an empty value", "-----BEGIN A-----\nKey: \n\n" + hi, "X", "hi", ""},
      {"no begin line at all", "nothing here\n", "", "", "EOF"},
      {"nothing after the headers", "-----BEGIN X-----\nKey: v\n", "", "", "EOF"},
      {"blank lines before the end line", Block("-----BEGIN X-----", "aGk=\n" + hi_checksum + "\n\n  \n-----END X-----\n"),
       "X", "hi", ""},
      {"only blank lines after the checksum", Block("-----BEGIN X-----", "aGk=\n" + hi_checksum + "\n\n\n"),
       "", "", kCorrupt},
      {"something other than the end line after the checksum",
       Block("-----BEGIN X-----", "aGk=\n" + hi_checksum + "\nxyz\n"), "", "", kCorrupt},
      {"no checksum line", Block("-----BEGIN X-----", "aGk=\n"), "", "", kCorrupt},
      {"a wrong checksum", Block("-----BEGIN X-----", "aGk=\n=AAAA\n-----END X-----\n"), "", "",
       kCorrupt},
      {"a body line over 96 bytes", Block("-----BEGIN X-----", std::string(97, 'A') + "\n"), "", "",
       kCorrupt},
      {"a body line of 96 bytes is read",
       Block("-----BEGIN X-----",
             std::string(96, 'A') + "\n" + ChecksumLine(std::string(72, '\0')) + "\n-----END X-----\n"),
       "X", std::string(72, '\0'), ""},
      {"a line longer than the buffer", Block("-----BEGIN X-----", std::string(150, 'A') + "\n"), "",
       "", kCorrupt},
      {"bad base64 in the body", Block("-----BEGIN X-----", "a*k=\n" + hi_checksum + "\n-----END X-----\n"),
       "", "", "illegal base64 data at input byte 1"},
      {"bad base64 in the checksum", Block("-----BEGIN X-----", "aGk=\n=A*AA\n-----END X-----\n"), "",
       "", "illegal base64 data at input byte 0"},
      {"data after the padding", Block("-----BEGIN X-----", "aGk=aGk=\n" + hi_checksum + "\n-----END X-----\n"),
       "", "", "illegal base64 data at input byte 4"},
  };
  for (const Case& c : cases) {
    const Decoded got = DecodeText(c.input);
    EXPECT_EQ(got.error, c.error) << c.name;
    // DecodeFrom may have set the type before the body failed, so the other fields are not
    // compared for a failing case.
    if (!c.error.empty()) continue;
    EXPECT_EQ(got.type, c.type) << c.name;
    EXPECT_EQ(got.body, c.body) << c.name;
  }
}

TEST(ArmorTest, HeadersAreParsed) {
  // Longer than the 100-byte buffer, so Decode receives this header in pieces and has to join
  // them.
  const std::string long_value(150, 'v');
  const std::string hi = Encoded("X", {}, "hi");
  // The appended part of the encoded text begins with the line feed of its blank line, which ends
  // the headers given here.
  const std::string text = "-----BEGIN X-----\n  Key: value  \nEmpty: x\nLong: " + long_value +
                           "\nAgain: a: b\n" + hi.substr(hi.find("\n\n") + 1);
  const Decoded got = DecodeText(text);
  ASSERT_EQ(got.error, "");
  EXPECT_EQ(got.body, "hi");
  const std::map<std::string, std::string> want = {
      {"Key", "value"}, {"Empty", "x"}, {"Long", long_value}, {"Again", "a: b"}};
  EXPECT_EQ(got.headers, want);
}

TEST(ArmorTest, ASecondBlockIsReadFromTheSameSource) {
  const std::string text = Encoded("A", {}, "first") + "between\n" + Encoded("B", {}, "second");
  // A buffer of 100 is just enough for Decode to use this reader itself. With a smaller one each
  // call would wrap it anew, and the start of the second block could be lost in the first wrapper.
  auto in = std::make_shared<streams::BufferedReader>(std::make_shared<streams::BytesReader>(text), 100);
  EXPECT_EQ(DecodeFrom(in).body, "first");
  const Decoded second = DecodeFrom(in);
  EXPECT_EQ(second.type, "B");
  EXPECT_EQ(second.body, "second");
  // After the last block the search for a begin line runs to the end of the input.
  EXPECT_EQ(DecodeFrom(in).error, "EOF");
}

TEST(ArmorTest, AnyFlippedBitFailsTheLastRead) {
  const std::string body = Bytes(200);
  const std::string text = Encoded("X", {}, body);
  const size_t start = text.find("\n\n") + 2;
  // Only the body is damaged; the headers before it and the checksum after it stay whole.
  const size_t end = text.find("\n=");
  for (size_t i = start; i < end; ++i) {
    if (text[i] == '\n') continue;
    std::string damaged = text;
    // Another base64 character: the decoded bytes change, the syntax does not.
    damaged[i] = damaged[i] == 'A' ? 'B' : 'A';
    const Decoded got = DecodeText(damaged);
    // 200 bytes leave two for the last group, whose third character then carries two unused bits.
    // A change in those alone decodes to the same body and is rightly accepted.
    if (got.error.empty() && got.body == body) continue;  // padding bits only
    EXPECT_EQ(got.error, kCorrupt) << i;
  }
}

TEST(ArmorTest, CorruptIsAStructuralError) {
  EXPECT_TRUE(base::isType<openpgp::errors::StructuralError>(ArmorCorrupt()));
  // Compares addresses, since the function promises one shared value and not just equal ones.
  EXPECT_EQ(&ArmorCorrupt(), &ArmorCorrupt());
}

class FailingWriter : public streams::Writer {
 public:
  explicit FailingWriter(size_t budget) : budget_(budget) {}
  using streams::Writer::Write;
  base::Error Write(std::span<const uint8_t> data) override {
    // A write that is too large is refused whole and leaves the budget as it was, so a smaller one
    // after it could still succeed. The test below therefore stops at the first error.
    if (data.size() > budget_) return base::NewError("disk full");
    budget_ -= data.size();
    return {};
  }

 private:
  size_t budget_;
};

TEST(ArmorTest, WriteErrorsAreReturned) {
  const std::string body = Bytes(500);
  const size_t total = Encoded("X", {{"K", "V"}}, body).size();
  // Each budget is short of the whole text, so some write has to fail. The steps of 7 move that
  // point through the begin line, the header, the body and the closing lines.
  for (size_t budget = 0; budget < total; budget += 7) {
    FailingWriter out(budget);
    auto w = Encode(out, "X", {{"K", "V"}});
    base::Error err = w.ok() ? (*w)->Write(body) : w.error();
    // Close is tried only when nothing failed before, as the last characters, the checksum and the
    // end line are not written until then.
    if (!err) err = (*w)->Close();
    ASSERT_TRUE(err) << budget;
    EXPECT_EQ(err.Message(), "disk full");
  }
}

}  // namespace
}  // namespace armor
