// Typed OpenPGP packets from a byte stream, and a reader over a stack of nested
// packet streams with push-back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "crypto/streams/streams.h"

namespace packet {

// The common interface of every packet kind.
class Packet {
 public:
  virtual ~Packet() = default;
  // Reads the packet body from its body reader and fills the value.
  virtual base::Error parse(const streams::ReaderPtr& body) = 0;
};

using PacketPtr = std::shared_ptr<Packet>;

// Reads one packet. A failed parse is drained so that the input stays at the
// next header, and the value made, if any, comes with the error.
base::Result<PacketPtr> Read(const streams::ReaderPtr& r);

// Packets from a stack of sources, the innermost read first; unknown packets
// are skipped.
class Reader {
 public:
  static constexpr size_t kMaxSources = 32;

  explicit Reader(streams::ReaderPtr source);

  // The last packet pushed back, else the next packet of the innermost source;
  // base::EndOfStream() when every source is used up.
  base::Result<PacketPtr> Next();
  // Adds a source on top; "too many layers of packets" beyond 32.
  base::Error Push(streams::ReaderPtr source);
  void Unread(PacketPtr p);

 private:
  struct Source {
    streams::ReaderPtr reader;
    // The body of the last packet read from it, drained before the next header.
    streams::ReaderPtr last_body;
  };
  std::vector<PacketPtr> q_;
  std::vector<Source> readers_;
};

// Read that also hands out the packet's body reader.
struct ReadResult {
  PacketPtr packet;
  streams::ReaderPtr body;
};
base::Result<ReadResult> ReadWithBody(const streams::ReaderPtr& r);

}  // namespace packet
