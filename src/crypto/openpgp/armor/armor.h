// ASCII armour (RFC 4880 section 6.2): a block between BEGIN and END lines with
// optional headers, a base64 body and a CRC-24 checksum line.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "crypto/streams/streams.h"

namespace armor {

// The one shared value of a corrupt armour block ("armor invalid").
const base::Error& ArmorCorrupt();

struct Block {
  std::string Type;
  std::map<std::string, std::string> Header;
  // The decoded body; its last read fails with ArmorCorrupt when the checksum
  // does not match.
  streams::ReaderPtr Body;
};

// The next armour block of the input; base::EndOfStream() when there is none.
base::Result<std::shared_ptr<Block>> Decode(const streams::ReaderPtr& in);

// Writes the begin line and the headers, and returns the writer of the body;
// closing it writes the checksum and the end line (`out` stays open).
base::Result<std::unique_ptr<streams::WriteCloser>> Encode(
    streams::Writer& out, std::string_view block_type,
    const std::map<std::string, std::string>& headers);

// CRC-24 of RFC 4880 section 6.1, continued from crc.
uint32_t crc24(uint32_t crc, std::span<const uint8_t> data);
inline constexpr uint32_t kCRC24Init = 0xB704CE;

}  // namespace armor
