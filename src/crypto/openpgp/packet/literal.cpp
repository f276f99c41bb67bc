/*
 * Reads and writes literal data headers, and splits or writes lists of length-prefixed subpackets.
 * LiteralData::parse takes the header from the body reader and keeps that reader for the data,
 * while SerializeLiteral writes the header and hands back the writer for the data.
 * OpaqueSubpackets calls nextSubpacket until its input is empty, and OpaqueSubpacket::Serialize
 * writes the same three length forms that nextSubpacket reads.
 */
#include "crypto/openpgp/packet/literal.h"

#include "crypto/openpgp/errors/kinds.h"
#include "crypto/openpgp/packet/framing.h"

namespace packet {
namespace {

using openpgp::errors::StructuralError;

}  // namespace

// The reads must follow the wire order, because Body is the same reader and starts wherever they
// stop. FileName is set after its bytes arrive, so a cut name leaves the old value.
base::Error LiteralData::parse(const streams::ReaderPtr& body) {
  uint8_t buf[4];
  TARN_RETURN_IF_ERROR(readFull(*body, std::span<uint8_t>(buf, 2)));
  IsBinary = buf[0] == 'b';
  std::string name(buf[1], '\0');
  TARN_RETURN_IF_ERROR(readFull(*body, std::span<uint8_t>(reinterpret_cast<uint8_t*>(name.data()), name.size())));
  FileName = std::move(name);
  TARN_RETURN_IF_ERROR(readFull(*body, std::span<uint8_t>(buf, 4)));
  // Widening first keeps a byte of 128 or more from being shifted into the sign bit of an int.
  Time = uint32_t{buf[0]} << 24 | uint32_t{buf[1]} << 16 | uint32_t{buf[2]} << 8 | uint32_t{buf[3]};
  Body = body;
  return {};
}

base::Result<std::unique_ptr<streams::WriteCloser>> SerializeLiteral(
    std::unique_ptr<streams::WriteCloser> out, bool is_binary, std::string_view file_name,
    uint32_t time) {
  // The length goes in one byte: without the cut, a 300-byte name would be announced as 44.
  if (file_name.size() > 255) file_name = file_name.substr(0, 255);
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<streams::WriteCloser> w,
                        serializeStreamHeader(std::move(out), 11));
  const uint8_t head[2] = {static_cast<uint8_t>(is_binary ? 'b' : 't'),
                           static_cast<uint8_t>(file_name.size())};
  TARN_RETURN_IF_ERROR(w->Write(head));
  TARN_RETURN_IF_ERROR(w->Write(file_name));
  const uint8_t date[4] = {static_cast<uint8_t>(time >> 24), static_cast<uint8_t>(time >> 16),
                           static_cast<uint8_t>(time >> 8), static_cast<uint8_t>(time)};
  TARN_RETURN_IF_ERROR(w->Write(date));
  return w;
}

base::Result<NextSubpacket> nextSubpacket(std::span<const uint8_t> contents) {
  const StructuralError truncated("subpacket truncated");
  if (contents.empty()) return truncated;
  size_t length_size;
  size_t length;
  if (contents[0] < 192) {
    length_size = 1;
    if (contents.size() < 2) return truncated;
    length = contents[0];
  } else if (contents[0] < 255) {
    length_size = 2;
    if (contents.size() < 3) return truncated;
    // Two bytes cover 192 to 16319: c0 00 gives 192, and fe ff gives (62 << 8) + 255 + 192 =
    // 16319.
    length = ((size_t{contents[0]} - 192) << 8) + contents[1] + 192;
  } else {
    length_size = 5;
    if (contents.size() < 6) return truncated;
    length = size_t{contents[1]} << 24 | size_t{contents[2]} << 16 | size_t{contents[3]} << 8 |
             size_t{contents[4]};
  }
  const std::span<const uint8_t> rest = contents.subspan(length_size);
  // The length counts the type byte, so 0 is invalid and rest[0] exists after this check.
  if (length < 1 || length > rest.size()) return truncated;
  NextSubpacket next;
  // Includes the type byte, so that adding the size of Contents gives the step to the next
  // subpacket.
  next.header_length = length_size + 1;
  next.subpacket.SubType = rest[0];
  next.subpacket.Contents = base::Bytes(rest.subspan(1, length - 1));
  next.subpacket.Contents.SetPresent();
  return next;
}

base::Result<std::vector<OpaqueSubpacket>> OpaqueSubpackets(std::span<const uint8_t> contents) {
  std::vector<OpaqueSubpacket> out;
  while (!contents.empty()) {
    base::Result<NextSubpacket> next = nextSubpacket(contents);
    if (!next.ok()) return base::Result<std::vector<OpaqueSubpacket>>(std::move(out), next.error());
    contents = contents.subspan(next->header_length + next->subpacket.Contents.size());
    out.push_back(std::move(next->subpacket));
  }
  return out;
}

base::Error OpaqueSubpacket::Serialize(streams::Writer& w) const {
  const size_t l = Contents.size() + 1;
  std::vector<uint8_t> head;
  if (l < 192) {
    head.push_back(static_cast<uint8_t>(l));
  } else if (l < 16320) {
    head.push_back(static_cast<uint8_t>(((l - 192) >> 8) + 192));
    head.push_back(static_cast<uint8_t>(l - 192));
  } else {
    head = {255, static_cast<uint8_t>(l >> 24), static_cast<uint8_t>(l >> 16),
            static_cast<uint8_t>(l >> 8), static_cast<uint8_t>(l)};
  }
  head.push_back(SubType);
  TARN_RETURN_IF_ERROR(w.Write(head));
  return w.Write(Contents);
}

}  // namespace packet
