/*
 * Writes and reads ASCII armour as streams. On the way out, the writer from Encode sums the raw
 * bytes, turns them into base64 and breaks that into lines; its Close adds the checksum and the
 * end line. On the way in, Decode finds the begin line and parses the headers, and the body is
 * decoded only as the caller reads it. The line reader strips line ends and keeps the checksum,
 * which the outer reader compares once the data ends. The body draws on the same buffered input as
 * Decode, so it has to be read to its end before the next block is sought.
 */
#include "crypto/openpgp/armor/armor.h"

#include <cstring>
#include <vector>

#include "crypto/openpgp/armor/base64.h"
#include "crypto/openpgp/errors/kinds.h"

namespace armor {
namespace {

constexpr std::string_view armorStart = "-----BEGIN ";
constexpr std::string_view armorEnd = "-----END ";
constexpr std::string_view armorEndOfLineOut = "-----\n";
constexpr std::string_view armorHeaderSep = ": ";
constexpr std::string_view newline = "\n";
// The line feed ends the last body line, which lineBreaker leaves open, and the equals sign starts
// the checksum line.
constexpr std::string_view blockEnd = "\n=";
constexpr size_t kLineBuffer = 100;
constexpr size_t kMaxBodyLine = 96;

std::string_view Trim(std::string_view s) {
  const char* spaces = " \t\n\r\v\f";
  const size_t start = s.find_first_not_of(spaces);
  if (start == std::string_view::npos) return {};
  // The search from the end cannot fail here, since a character other than a space was already
  // found.
  return s.substr(start, s.find_last_not_of(spaces) - start + 1);
}

std::string_view View(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The body lines of one block, without their line ends, up to the checksum.
class lineReader : public streams::Reader {
 public:
  explicit lineReader(std::shared_ptr<streams::BufferedReader> in) : in_(std::move(in)) {}

  base::Result<size_t> Read(std::span<uint8_t> p) override {
    if (eof_) return base::EndOfStream();
    if (!buf_.empty()) {
      const size_t n = std::min(p.size(), buf_.size());
      std::memcpy(p.data(), buf_.data(), n);
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(n));
      return n;
    }
    TARN_ASSIGN_OR_RETURN(streams::BufferedReader::Line line, in_->ReadLine());
    // A line too long for the buffer arrives in pieces; no valid body line is that long.
    if (line.continued) return ArmorCorrupt();
    const std::string_view text = View(line.bytes);
    // Base64 text has no '=' at the start of a group, so a leading one marks the checksum: four
    // characters for three bytes, as in "=twTO".
    if (text.size() == 5 && text[0] == '=') {
      std::vector<uint8_t> crc_bytes;
      if (!DecodeBase64(text.substr(1), crc_bytes)) {
        return base::NewError("illegal base64 data at input byte 0");
      }
      if (crc_bytes.size() != 3) return size_t{0};
      // Has to be stored before the end is reported, because openpgpReader compares it as soon as
      // it sees that end.
      crc_ = uint32_t{crc_bytes[0]} << 16 | uint32_t{crc_bytes[1]} << 8 | crc_bytes[2];
      // Blank lines may stand between the checksum and the end line.
      while (true) {
        base::Result<streams::BufferedReader::Line> next = in_->ReadLine();
        // Input that stops before the end line is corrupt. Passing the plain end on would make a
        // cut-off block look complete.
        if (!next.ok()) return streams::IsEnd(next.error()) ? ArmorCorrupt() : next.error();
        const std::string_view trimmed = Trim(View(next->bytes));
        if (trimmed.empty()) continue;
        if (trimmed.substr(0, armorEnd.size()) != armorEnd) return ArmorCorrupt();
        break;
      }
      eof_ = true;
      return base::EndOfStream();
    }
    if (text.size() > kMaxBodyLine) return ArmorCorrupt();
    const size_t n = std::min(p.size(), text.size());
    std::memcpy(p.data(), text.data(), n);
    // Keeps what did not fit for the next reads: with room for 10 bytes and a line of 64, the
    // other 54 wait here. An empty line gives a read of 0 bytes, which is not the end.
    buf_.assign(text.begin() + static_cast<ptrdiff_t>(n), text.end());
    return n;
  }

  uint32_t crc() const { return crc_; }

 private:
  std::shared_ptr<streams::BufferedReader> in_;
  std::vector<uint8_t> buf_;
  bool eof_ = false;
  // Stays 0 when the input ends without a checksum line, so the comparison in openpgpReader then
  // fails for any data whose own CRC is not 0.
  uint32_t crc_ = 0;
};

// The decoded body, checked against the checksum at its end.
class openpgpReader : public streams::Reader {
 public:
  // lReader_ is declared first and so copies the pointer before the decoder's initialiser moves it
  // away. Swapping the two members would leave lReader_ null.
  explicit openpgpReader(std::shared_ptr<lineReader> lines)
      : lReader_(lines), b64Reader_(std::make_shared<Base64Decoder>(std::move(lines))) {}

  base::Result<size_t> Read(std::span<uint8_t> p) override {
    base::Result<size_t> r = b64Reader_->Read(p);
    const size_t n = streams::Count(r);
    currentCRC_ = crc24(currentCRC_, p.first(n));
    // The comparison is made only at the end of the data, after the bytes of this read were
    // summed. Earlier reads have by then handed out unchecked bytes, so a caller must not rely on
    // the body until it has seen the end. Other errors pass through unchanged.
    if (!r.ok() && streams::IsEnd(r.error()) && lReader_->crc() != (currentCRC_ & 0xFFFFFF)) {
      return ArmorCorrupt();
    }
    return r;
  }

 private:
  std::shared_ptr<lineReader> lReader_;
  std::shared_ptr<Base64Decoder> b64Reader_;
  uint32_t currentCRC_ = kCRC24Init;
};

// Breaks the base64 text into lines of 64 characters.
class lineBreaker : public streams::WriteCloser {
 public:
  explicit lineBreaker(streams::Writer& out) : out_(out) {}
  using streams::Writer::Write;

  base::Error Write(std::span<const uint8_t> b) override {
    while (!b.empty()) {
      // The line feed is held back until more text follows, so a text that exactly fills its last
      // line gets no extra one.
      if (used_ == 0 && haveWritten_) TARN_RETURN_IF_ERROR(out_.Write(newline));
      // Text that exactly fills the line is not kept but goes out at once. With 60 characters held
      // and 10 arriving, 4 complete the line, then a line feed is written and the other 6 are
      // kept.
      if (used_ + b.size() < kLineLength) {
        std::memcpy(line_ + used_, b.data(), b.size());
        used_ += b.size();
        return {};
      }
      TARN_RETURN_IF_ERROR(out_.Write(std::span<const uint8_t>(line_, used_)));
      const size_t take = kLineLength - used_;
      TARN_RETURN_IF_ERROR(out_.Write(b.first(take)));
      b = b.subspan(take);
      used_ = 0;
      haveWritten_ = true;
    }
    return {};
  }

  // Writes the partial last line; its line feed, if one was due, went out
  // with the Write that started it.
  base::Error Close() override {
    if (used_ == 0) return {};
    base::Error err = out_.Write(std::span<const uint8_t>(line_, used_));
    used_ = 0;
    return err;
  }

 private:
  static constexpr size_t kLineLength = 64;
  streams::Writer& out_;
  uint8_t line_[kLineLength];
  size_t used_ = 0;
  bool haveWritten_ = false;
};

// Data goes through crc_, b64_ and breaker_ to out_. The members hold references to one another
// and to the caller's writer, which must outlive this object.
class encoding : public streams::WriteCloser {
 public:
  encoding(streams::Writer& out, std::string block_type)
      : out_(out), breaker_(out), b64_(breaker_), blockType_(std::move(block_type)) {}
  using streams::Writer::Write;

  base::Error Write(std::span<const uint8_t> data) override {
    // Summed before the base64 step, as the reader sums the bytes after decoding.
    crc_ = crc24(crc_, data);
    return b64_.Write(data);
  }

  base::Error Close() override {
    // The encoder goes first, since closing it can still send a last padded group into the line
    // breaker.
    TARN_RETURN_IF_ERROR(b64_.Close());
    // A lost last line would leave a block that fails its checksum.
    TARN_RETURN_IF_ERROR(breaker_.Close());
    const uint32_t crc = crc_ & 0xFFFFFF;
    // High byte first, the order lineReader expects. With no data the initial value 0xB704CE gives
    // B7 04 CE, in base64 "twTO".
    const uint8_t crc_bytes[3] = {static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 8),
                                  static_cast<uint8_t>(crc)};
    streams::BufferWriter text;
    // A second encoder writes to its own buffer, so the checksum does not run on in the body's
    // last line.
    Base64Encoder checksum(text);
    TARN_RETURN_IF_ERROR(checksum.Write(crc_bytes));
    TARN_RETURN_IF_ERROR(checksum.Close());
    for (std::string_view part : {blockEnd, text.bytes().view(), newline, armorEnd,
                                  std::string_view(blockType_), std::string_view("-----"),
                                  newline}) {
      TARN_RETURN_IF_ERROR(out_.Write(part));
    }
    return {};
  }

 private:
  streams::Writer& out_;
  lineBreaker breaker_;
  Base64Encoder b64_;
  uint32_t crc_ = kCRC24Init;
  std::string blockType_;
};

}  // namespace

const base::Error& ArmorCorrupt() {
  // Never deleted, so the reference stays valid even while static objects are being destroyed.
  static const base::Error* value = new base::Error(openpgp::errors::StructuralError("armor invalid"));
  return *value;
}

uint32_t crc24(uint32_t crc, std::span<const uint8_t> data) {
  for (uint8_t b : data) {
    crc ^= uint32_t{b} << 16;
    for (int i = 0; i < 8; ++i) {
      crc <<= 1;
      // The polynomial has bit 24 set and so clears the bit just shifted out, which keeps a 24-bit
      // value within 24 bits: 0x800000 becomes 0x1000000 and then 0x864CFB.
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  return crc;
}

base::Result<std::shared_ptr<Block>> Decode(const streams::ReaderPtr& in) {
  std::shared_ptr<streams::BufferedReader> lines =
      std::dynamic_pointer_cast<streams::BufferedReader>(in);
  // A caller's own buffered reader with enough room is used directly, so what it has read beyond
  // this block is still there for the next Decode. Any other source gets a wrapper, and bytes read
  // ahead stay in that wrapper.
  if (!lines || lines->size() < kLineBuffer) {
    lines = std::make_shared<streams::BufferedReader>(in, kLineBuffer);
  }
  bool after_fragment = false;
  while (true) {
    // The begin line: a whole line, over 16 bytes once trimmed.
    TARN_ASSIGN_OR_RETURN(streams::BufferedReader::Line line, lines->ReadLine());
    // The tail of an overlong line must not pass for a begin line, even if it looks like one.
    const bool whole = !line.continued && !after_fragment;
    after_fragment = line.continued;
    const std::string_view begin = Trim(View(line.bytes));
    if (!whole || begin.size() <= 16 || begin.substr(0, armorStart.size()) != armorStart) {
      continue;
    }
    auto block = std::make_shared<Block>();
    // Takes off the 11 characters of the start and the last 5, whatever those are. The length
    // check above, over 16, leaves at least one character for the type.
    block->Type = std::string(begin.substr(armorStart.size(), begin.size() - armorStart.size() - 5));
    std::string last_key;
    bool restart = false;
    bool continuing = false;
    while (true) {
      TARN_ASSIGN_OR_RETURN(streams::BufferedReader::Line header, lines->ReadLine());
      const std::string_view raw = View(header.bytes);
      if (continuing) {
        // The later pieces of a long header line are added to its value untrimmed.
        if (!last_key.empty()) block->Header[last_key] += std::string(raw);
        continuing = header.continued;
        continue;
      }
      continuing = header.continued;
      const std::string_view text = Trim(raw);
      if (text.empty()) break;
      const size_t sep = text.find(armorHeaderSep);
      // Without the separator this was no armour block, and the search resumes after this line. A
      // header with an empty value ends up here too, because trimming turns "Key: " into "Key:".
      if (sep == std::string_view::npos) {
        restart = true;
        after_fragment = header.continued;
        break;
      }
      // The split is at the first separator, so "Again: a: b" has the value "a: b". A repeated key
      // replaces the earlier value.
      last_key = std::string(text.substr(0, sep));
      block->Header[last_key] = std::string(text.substr(sep + armorHeaderSep.size()));
    }
    if (restart) continue;
    auto line_reader = std::make_shared<lineReader>(lines);
    block->Body = std::make_shared<openpgpReader>(std::move(line_reader));
    return block;
  }
}

// The begin line and headers are written before this returns, so a failure there yields an error
// and no writer. The headers come out in the map's key order.
base::Result<std::unique_ptr<streams::WriteCloser>> Encode(
    streams::Writer& out, std::string_view block_type,
    const std::map<std::string, std::string>& headers) {
  for (std::string_view part : {armorStart, block_type, armorEndOfLineOut}) {
    TARN_RETURN_IF_ERROR(out.Write(part));
  }
  for (const auto& [key, value] : headers) {
    for (std::string_view part : {std::string_view(key), armorHeaderSep, std::string_view(value), newline}) {
      TARN_RETURN_IF_ERROR(out.Write(part));
    }
  }
  // This blank line ends the headers and is needed even when there are none.
  TARN_RETURN_IF_ERROR(out.Write(newline));
  return std::unique_ptr<streams::WriteCloser>(std::make_unique<encoding>(out, std::string(block_type)));
}

}  // namespace armor
