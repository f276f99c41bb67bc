/*
 * Turns packet headers into body readers, writes headers and streamed bodies, and moves
 * multiprecision integers to and from the wire. readHeader decodes the tag and picks the body
 * reader: spanReader for a known length, partialLengthReader for chunks, or the input itself for
 * an old-format body without a length. The readers share the caller's stream, so a body has to be
 * read to its end, for instance by consumeAll, before the next header is read. Input that stops
 * inside a length, an MPI or a bounded body is reported as an unexpected end, apart from the plain
 * end between packets.
 */
#include "crypto/openpgp/packet/framing.h"

#include "crypto/openpgp/errors/kinds.h"

namespace packet {
namespace {

using openpgp::errors::StructuralError;

// A body of known length.
class spanReader : public streams::Reader {
 public:
  spanReader(streams::ReaderPtr r, int64_t n) : r_(std::move(r)), n_(n) {}

  base::Result<size_t> Read(std::span<uint8_t> p) override {
    // Ends without touching the shared stream, where the next bytes belong to the following
    // packet.
    if (n_ <= 0) return base::EndOfStream();
    if (static_cast<int64_t>(p.size()) > n_) p = p.first(static_cast<size_t>(n_));
    base::Result<size_t> r = r_->Read(p);
    // A result can carry bytes and an error together, so the count is taken first. If the input
    // ends just as n_ reaches zero, the body is complete and that end passes through unchanged.
    n_ -= static_cast<int64_t>(streams::Count(r));
    if (n_ > 0 && !r.ok() && streams::IsEnd(r.error())) {
      return base::Result<size_t>(streams::Count(r), streams::UnexpectedEndError{});
    }
    return r;
  }

 private:
  streams::ReaderPtr r_;
  int64_t n_;
};

// A body in partial-length chunks.
class partialLengthReader : public streams::Reader {
 public:
  partialLengthReader(streams::ReaderPtr r, int64_t remaining)
      : r_(std::move(r)), remaining_(remaining) {}

  base::Result<size_t> Read(std::span<uint8_t> p) override {
    // This loops because the final length may be zero: after reading 00, remaining_ is still 0 but
    // isPartial_ is false, and the second pass ends the body.
    while (remaining_ == 0) {
      if (!isPartial_) return base::EndOfStream();
      TARN_ASSIGN_OR_RETURN(BodyLength next, readLength(*r_));
      remaining_ = next.length;
      isPartial_ = next.partial;
    }
    if (static_cast<int64_t>(p.size()) > remaining_) p = p.first(static_cast<size_t>(remaining_));
    base::Result<size_t> r = r_->Read(p);
    const size_t n = streams::Count(r);
    remaining_ -= static_cast<int64_t>(n);
    // An end with a short read means the chunk was cut off. With a full read the end is held back,
    // and a missing next length then surfaces on the following call.
    if (n < p.size() && !r.ok() && streams::IsEnd(r.error())) {
      return base::Result<size_t>(n, streams::UnexpectedEndError{});
    }
    if (!r.ok() && streams::IsEnd(r.error())) return n;  // the chunk is done, the body may not be
    return r;
  }

 private:
  streams::ReaderPtr r_;
  int64_t remaining_;
  // Starts true because readHeader builds this reader only for a partial first length, which
  // another length must follow.
  bool isPartial_ = true;
};

class partialLengthWriter : public streams::WriteCloser {
 public:
  explicit partialLengthWriter(std::unique_ptr<streams::WriteCloser> w) : w_(std::move(w)) {}

  using streams::Writer::Write;
  base::Error Write(std::span<const uint8_t> p) override {
    // Nothing is buffered: a write is cut at once into the largest powers of two that fit, up to
    // 16384. 20000 bytes become 16384, 2048, 1024, 512 and 32. An empty write emits nothing, so it
    // cannot end the body early.
    while (!p.empty()) {
      int power = 14;
      while ((size_t{1} << power) > p.size()) --power;
      const size_t n = size_t{1} << power;
      lengthByte_[0] = static_cast<uint8_t>(224 + power);
      TARN_RETURN_IF_ERROR(w_->Write(lengthByte_));
      TARN_RETURN_IF_ERROR(w_->Write(p.first(n)));
      p = p.subspan(n);
    }
    return {};
  }

  base::Error Close() override {
    // Data goes out only in partial chunks, so the reader still expects an ordinary length; zero
    // supplies it and ends the body.
    lengthByte_[0] = 0;
    TARN_RETURN_IF_ERROR(w_->Write(lengthByte_));
    return w_->Close();
  }

 private:
  std::unique_ptr<streams::WriteCloser> w_;
  uint8_t lengthByte_[1] = {0};
};

}  // namespace

base::Error readFull(streams::Reader& r, std::span<uint8_t> buf) {
  return streams::ReadExactly(r, buf);
}

base::Result<BodyLength> readLength(streams::Reader& r) {
  uint8_t buf[4];
  TARN_RETURN_IF_ERROR(readFull(r, std::span<uint8_t>(buf, 1)));
  const uint8_t b = buf[0];
  if (b < 192) return BodyLength{b, false};
  if (b < 224) {
    TARN_RETURN_IF_ERROR(readFull(r, std::span<uint8_t>(buf, 1)));
    // The two-byte form carries on where one byte stops: c0 00 gives 192 and df ff gives 31 * 256
    // + 255 + 192 = 8383.
    return BodyLength{((int64_t{b} - 192) << 8) + buf[0] + 192, false};
  }
  // The low five bits are an exponent from 0 to 30, so a partial chunk has at least one byte.
  if (b < 255) return BodyLength{int64_t{1} << (b & 0x1F), true};
  TARN_RETURN_IF_ERROR(readFull(r, std::span<uint8_t>(buf, 4)));
  // The bytes are widened before shifting, so a top byte of 0x80 or more cannot make the length
  // negative.
  const int64_t length = (int64_t{buf[0]} << 24) | (int64_t{buf[1]} << 16) |
                         (int64_t{buf[2]} << 8) | int64_t{buf[3]};
  return BodyLength{length, false};
}

base::Result<Header> readHeader(const streams::ReaderPtr& r) {
  uint8_t first[1];
  // An ordinary read: the input may end right here, between packets.
  base::Result<size_t> n = streams::ReadFull(*r, first);
  if (!n.ok()) return n.error();
  if ((first[0] & 0x80) == 0) return StructuralError("tag byte does not have MSB set");
  Header h;
  if ((first[0] & 0x40) != 0) {
    h.tag = first[0] & 0x3F;
    TARN_ASSIGN_OR_RETURN(BodyLength length, readLength(*r));
    if (length.partial) {
      h.length = -1;
      h.contents = std::make_shared<partialLengthReader>(r, length.length);
    } else {
      h.length = length.length;
      h.contents = std::make_shared<spanReader>(r, length.length);
    }
    return h;
  }
  // Old tags sit in bits 5 to 2, above the length type. 0x89 gives tag 2 and type 1, hence two
  // length bytes.
  h.tag = (first[0] & 0x3F) >> 2;
  const int length_type = first[0] & 3;
  if (length_type == 3) {
    h.length = -1;
    // Without a length the body runs to the end of the input, so a truncated one looks the same as
    // a complete one.
    h.contents = r;
    return h;
  }
  // Types 0, 1 and 2 give 1, 2 and 4 bytes; type 3 has already returned, so buf is large enough.
  const size_t length_bytes = size_t{1} << length_type;
  uint8_t buf[4];
  TARN_RETURN_IF_ERROR(readFull(*r, std::span<uint8_t>(buf, length_bytes)));
  int64_t length = 0;
  for (size_t i = 0; i < length_bytes; ++i) length = (length << 8) | buf[i];
  h.length = length;
  h.contents = std::make_shared<spanReader>(r, length);
  return h;
}

base::Error serializeHeader(streams::Writer& w, uint8_t tag, int64_t length) {
  uint8_t buf[6];
  size_t n;
  // The tag must fit in six bits, since higher ones would merge with the format bits.
  buf[0] = 0x80 | 0x40 | tag;
  if (length < 192) {
    buf[1] = static_cast<uint8_t>(length);
    n = 2;
  } else if (length < 8384) {
    // Undoes the bias readLength adds: 8383 becomes 8191, which is 31 and 255, written as df ff.
    length -= 192;
    buf[1] = static_cast<uint8_t>((length >> 8) + 192);
    buf[2] = static_cast<uint8_t>(length);
    n = 3;
  } else {
    buf[1] = 255;
    buf[2] = static_cast<uint8_t>(length >> 24);
    buf[3] = static_cast<uint8_t>(length >> 16);
    buf[4] = static_cast<uint8_t>(length >> 8);
    buf[5] = static_cast<uint8_t>(length);
    n = 6;
  }
  return w.Write(std::span<const uint8_t>(buf, n));
}

base::Result<std::unique_ptr<streams::WriteCloser>> serializeStreamHeader(
    std::unique_ptr<streams::WriteCloser> w, uint8_t tag) {
  const uint8_t first[1] = {static_cast<uint8_t>(0x80 | 0x40 | tag)};
  TARN_RETURN_IF_ERROR(w->Write(first));
  return std::unique_ptr<streams::WriteCloser>(std::make_unique<partialLengthWriter>(std::move(w)));
}

base::Result<int64_t> consumeAll(streams::Reader& r) {
  uint8_t buf[1024];
  int64_t total = 0;
  while (true) {
    base::Result<size_t> n = r.Read(buf);
    total += static_cast<int64_t>(streams::Count(n));
    if (!n.ok()) {
      if (streams::IsEnd(n.error())) return total;
      return base::Result<int64_t>(total, n.error());
    }
  }
}

base::Result<parsedMPI> readMPI(streams::Reader& r) {
  uint8_t length[2];
  TARN_RETURN_IF_ERROR(readFull(r, length));
  parsedMPI mpi;
  mpi.bitLength = static_cast<uint16_t>(length[0] << 8 | length[1]);
  // Rounds up to whole bytes, so 9 bits take 2. The 16-bit length caps the buffer at 8192 bytes.
  mpi.bytes = base::Bytes((size_t{mpi.bitLength} + 7) / 8, 0);
  TARN_RETURN_IF_ERROR(readFull(r, mpi.bytes));
  return mpi;
}

base::Error writeMPI(streams::Writer& w, uint16_t bit_length, std::span<const uint8_t> bytes) {
  const uint8_t length[2] = {static_cast<uint8_t>(bit_length >> 8),
                             static_cast<uint8_t>(bit_length)};
  TARN_RETURN_IF_ERROR(w.Write(length));
  return w.Write(bytes);
}

base::Error writeMPIs(streams::Writer& w, std::span<const parsedMPI* const> mpis) {
  for (const parsedMPI* mpi : mpis) TARN_RETURN_IF_ERROR(writeMPI(w, mpi->bitLength, mpi->bytes));
  return {};
}

parsedMPI FromBig(const bigint::Int& i) {
  return parsedMPI{i.Bytes(), static_cast<uint16_t>(i.BitLen())};
}

base::Error writeBig(streams::Writer& w, const bigint::Int& i) {
  base::Bytes bytes = i.Bytes();
  base::Error err = writeMPI(w, static_cast<uint16_t>(i.BitLen()), bytes);
  // The error is held until here so that the copy is wiped even when the write failed.
  base::SecureWipe(bytes.data(), bytes.size());
  return err;
}

}  // namespace packet
