// Compressed data (RFC 4880 section 5.6), literal data (5.9) and the generic
// subpacket lists of user attributes (5.12).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/openpgp/packet/packet.h"

namespace packet {

class Compressed : public Packet {
 public:
  streams::ReaderPtr Body;  // the decompressed bytes

  base::Error parse(const streams::ReaderPtr& body) override;
};

class LiteralData : public Packet {
 public:
  bool IsBinary = false;
  std::string FileName;
  uint32_t Time = 0;
  streams::ReaderPtr Body;

  base::Error parse(const streams::ReaderPtr& body) override;
  // The sender asked that the data be shown, not saved.
  bool ForEyesOnly() const { return FileName == "_CONSOLE"; }
};

// Starts a streamed literal packet; the content goes through the writer, whose
// Close ends the packet and closes `out`.
base::Result<std::unique_ptr<streams::WriteCloser>> SerializeLiteral(
    std::unique_ptr<streams::WriteCloser> out, bool is_binary, std::string_view file_name,
    uint32_t time);

struct OpaqueSubpacket {
  uint8_t SubType = 0;
  base::Bytes Contents = base::Bytes::Empty();

  base::Error Serialize(streams::Writer& w) const;
};

// The subpackets of a list; on an error, those read before it and the error.
base::Result<std::vector<OpaqueSubpacket>> OpaqueSubpackets(std::span<const uint8_t> contents);

struct NextSubpacket {
  size_t header_length = 0;
  OpaqueSubpacket subpacket;
};
base::Result<NextSubpacket> nextSubpacket(std::span<const uint8_t> contents);

}  // namespace packet
