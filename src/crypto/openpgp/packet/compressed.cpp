// Decompressing readers over a compressed packet's body: raw deflate, zlib and
// bzip2 from the platform's libraries.
#include <bzlib.h>
#include <zlib.h>

#include <cstring>

#include "crypto/openpgp/errors/kinds.h"
#include "crypto/openpgp/packet/framing.h"
#include "crypto/openpgp/packet/literal.h"

namespace packet {
namespace {

using openpgp::errors::StructuralError;
using openpgp::errors::UnsupportedError;

// Both readers pull compressed input in pieces of at most this many bytes, into a buffer held
// inside the object.
constexpr size_t kChunk = 4096;

// Inflates raw deflate (RFC 1951) or zlib (RFC 1950) data.
class InflateReader : public streams::Reader {
 public:
  // Zeroing the stream selects zlib's default allocators and leaves avail_in at 0, so the first
  // read fetches input. Window bits of 15 expect a zlib wrapper, while -15 means raw deflate with
  // the same 32 KiB window and no header or checksum.
  InflateReader(streams::ReaderPtr in, bool zlib_header) : in_(std::move(in)) {
    std::memset(&z_, 0, sizeof z_);
    ok_ = inflateInit2(&z_, zlib_header ? 15 : -15) == Z_OK;
  }
  ~InflateReader() override {
    if (ok_) inflateEnd(&z_);
  }
  // z_ points into this object's own buffer_ and owns zlib's state, so a copy would read from the
  // wrong buffer and free that state twice.
  InflateReader(const InflateReader&) = delete;
  InflateReader& operator=(const InflateReader&) = delete;

  // Reads the first bytes so that a bad zlib header shows at once.
  base::Error Start() {
    if (!ok_) return base::NewError("flate: initialisation failed");
    while (z_.avail_in < 2 && !input_done_) TARN_RETURN_IF_ERROR(Refill());
    if (z_.avail_in < 2) return streams::UnexpectedEndError{};
    // The low four bits of the first byte name the method, and the two bytes read as a big-endian
    // number must divide by 31. For 0x78 0x9C that is 30876 = 31 * 996. The bytes are only looked
    // at, not consumed, since inflate parses them itself.
    const unsigned header = unsigned{z_.next_in[0]} << 8 | z_.next_in[1];
    if ((z_.next_in[0] & 0x0F) != Z_DEFLATED || header % 31 != 0) {
      return StructuralError("zlib: invalid header");
    }
    return {};
  }

  // Keeps inflating until out is full or the stream ends, refilling whenever the input runs dry.
  // An error sticks, and later calls return it again.
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    if (err_) return err_;
    if (done_) return base::EndOfStream();
    if (out.empty()) return size_t{0};
    z_.next_out = out.data();
    z_.avail_out = static_cast<uInt>(std::min<size_t>(out.size(), 1 << 30));
    const uInt wanted = z_.avail_out;
    while (z_.avail_out > 0) {
      if (z_.avail_in == 0 && !input_done_) {
        if (base::Error e = Refill()) return Fail(e, out);
      }
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        done_ = true;
        break;
      }
      if (rc == Z_OK) continue;
      // inflate could make no progress. With truncated input, the bytes already produced are
      // returned first; the next call gets here with nothing produced and reports the unexpected
      // end.
      if (rc == Z_BUF_ERROR) {
        if (z_.avail_out < wanted) break;  // hand out what there is first
        if (z_.avail_in == 0 && input_done_) return Fail(streams::UnexpectedEndError{}, out);
        continue;
      }
      return Fail(StructuralError(std::string("flate: ") + (z_.msg ? z_.msg : "corrupt input")),
                  out);
    }
    const size_t n = out.size() - z_.avail_out;
    // When the last bytes and the end of the stream arrive together, the bytes are returned now
    // and the end on the next call, through done_.
    if (done_ && n == 0) return base::EndOfStream();
    return n;
  }

 private:
  // Moves unread bytes to the front and reads behind them, so a header split across two reads
  // comes together. The count is taken before the error is examined, because a read can deliver
  // data along with its end.
  base::Error Refill() {
    if (z_.avail_in > 0) std::memmove(buffer_, z_.next_in, z_.avail_in);
    const size_t held = z_.avail_in;
    base::Result<size_t> r = in_->Read(std::span<uint8_t>(buffer_ + held, kChunk - held));
    z_.next_in = buffer_;
    z_.avail_in = static_cast<uInt>(held + streams::Count(r));
    if (!r.ok()) {
      if (!streams::IsEnd(r.error())) return r.error();
      input_done_ = true;
    }
    return {};
  }

  // Remembers the error for later calls and returns it together with the count of bytes already
  // written to out.
  base::Result<size_t> Fail(base::Error e, std::span<uint8_t> out) {
    err_ = e;
    const size_t n = out.size() - z_.avail_out;
    return base::Result<size_t>(n, e);
  }

  streams::ReaderPtr in_;
  z_stream z_;
  bool ok_ = false;
  bool done_ = false;
  bool input_done_ = false;
  base::Error err_;
  uint8_t buffer_[kChunk];
};

// Follows the same pattern as InflateReader, but Read returns as soon as some output exists
// instead of filling the whole span.
class Bzip2Reader : public streams::Reader {
 public:
  explicit Bzip2Reader(streams::ReaderPtr in) : in_(std::move(in)) {
    std::memset(&bz_, 0, sizeof bz_);
    ok_ = BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK;
  }
  ~Bzip2Reader() override {
    if (ok_) BZ2_bzDecompressEnd(&bz_);
  }
  Bzip2Reader(const Bzip2Reader&) = delete;
  Bzip2Reader& operator=(const Bzip2Reader&) = delete;

  base::Result<size_t> Read(std::span<uint8_t> out) override {
    // Nothing checks the set-up when the reader is created, so a failed one shows here, on the
    // first read.
    if (!ok_) return base::NewError("bzip2: initialisation failed");
    if (err_) return err_;
    if (done_) return base::EndOfStream();
    if (out.empty()) return size_t{0};
    bz_.next_out = reinterpret_cast<char*>(out.data());
    bz_.avail_out = static_cast<unsigned>(std::min<size_t>(out.size(), 1 << 30));
    while (bz_.avail_out == out.size()) {
      if (bz_.avail_in == 0) {
        // The input is used up and the decompressor has not seen its end marker, so the data was
        // cut short.
        if (input_done_) return Fail(streams::UnexpectedEndError{}, out);
        base::Result<size_t> r = in_->Read(std::span<uint8_t>(buffer_, kChunk));
        bz_.next_in = reinterpret_cast<char*>(buffer_);
        bz_.avail_in = static_cast<unsigned>(streams::Count(r));
        if (!r.ok()) {
          if (!streams::IsEnd(r.error())) return Fail(r.error(), out);
          input_done_ = true;
        }
      }
      const int rc = BZ2_bzDecompress(&bz_);
      if (rc == BZ_STREAM_END) {
        done_ = true;
        break;
      }
      if (rc != BZ_OK) return Fail(StructuralError("bzip2 data invalid"), out);
    }
    const size_t n = out.size() - bz_.avail_out;
    if (done_ && n == 0) return base::EndOfStream();
    return n;
  }

 private:
  base::Result<size_t> Fail(base::Error e, std::span<uint8_t> out) {
    err_ = e;
    return base::Result<size_t>(out.size() - bz_.avail_out, e);
  }

  streams::ReaderPtr in_;
  bz_stream bz_;
  bool ok_ = false;
  bool done_ = false;
  bool input_done_ = false;
  base::Error err_;
  uint8_t buffer_[kChunk];
};

}  // namespace

// Consumes only the algorithm byte; the rest of body is decompressed as Body is read. Corrupt data
// therefore shows up in those reads, except for a bad zlib header, which Start reports here.
base::Error Compressed::parse(const streams::ReaderPtr& body) {
  uint8_t algo[1];
  TARN_RETURN_IF_ERROR(readFull(*body, algo));
  switch (algo[0]) {
    case 1:
      Body = std::make_shared<InflateReader>(body, false);
      return {};
    case 2: {
      auto reader = std::make_shared<InflateReader>(body, true);
      TARN_RETURN_IF_ERROR(reader->Start());
      Body = std::move(reader);
      return {};
    }
    case 3:
      Body = std::make_shared<Bzip2Reader>(body);
      return {};
    default:
      return UnsupportedError("unknown compression algorithm: " + std::to_string(algo[0]));
  }
}

}  // namespace packet
