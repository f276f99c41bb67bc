// Packet framing (RFC 4880 section 4): headers, body readers that stop at the
// body's end, streamed bodies with partial lengths, and multiprecision integers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "crypto/bigint/int.h"
#include "crypto/streams/streams.h"

namespace packet {

// A multiprecision integer as read: its bytes exactly as on the wire and the
// declared bit length, never recomputed, so it writes back byte for byte.
struct parsedMPI {
  base::Bytes bytes = base::Bytes::Empty();
  uint16_t bitLength = 0;
};

// Fills the buffer; any end of input before it is full is unexpected.
base::Error readFull(streams::Reader& r, std::span<uint8_t> buf);

struct BodyLength {
  int64_t length = 0;
  bool partial = false;
};
base::Result<BodyLength> readLength(streams::Reader& r);

struct Header {
  uint8_t tag = 0;
  int64_t length = -1;  // −1 when not known in advance
  streams::ReaderPtr contents;
};
// Reads one packet header. The input ending exactly before it is plain end of
// input.
base::Result<Header> readHeader(const streams::ReaderPtr& r);

// A new-format header for a body of `length` bytes.
base::Error serializeHeader(streams::Writer& w, uint8_t tag, int64_t length);

// Writes the tag byte and returns the writer of a streamed body in partial
// lengths; closing it ends the packet and closes `w`.
base::Result<std::unique_ptr<streams::WriteCloser>> serializeStreamHeader(
    std::unique_ptr<streams::WriteCloser> w, uint8_t tag);

// Reads and drops everything; the end of input is success.
base::Result<int64_t> consumeAll(streams::Reader& r);

base::Result<parsedMPI> readMPI(streams::Reader& r);
base::Error writeMPI(streams::Writer& w, uint16_t bit_length, std::span<const uint8_t> bytes);
base::Error writeMPIs(streams::Writer& w, std::span<const parsedMPI* const> mpis);
base::Error writeBig(streams::Writer& w, const bigint::Int& i);
parsedMPI FromBig(const bigint::Int& i);

// The value of an MPI.
inline bigint::Int ToBig(const parsedMPI& m) { return bigint::Int::FromBytes(m.bytes); }

// A writer that does nothing on Close, for bodies inside an open stream.
class NoOpCloser : public streams::WriteCloser {
 public:
  explicit NoOpCloser(streams::Writer& w) : w_(w) {}
  using streams::Writer::Write;
  base::Error Write(std::span<const uint8_t> data) override { return w_.Write(data); }
  base::Error Close() override { return {}; }

 private:
  streams::Writer& w_;
};

}  // namespace packet
