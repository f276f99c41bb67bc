// Key IDs: 35 bytes as 70 hex characters (version 0x01, key type, 32-byte public
// key, suffix 0x0a), and BinaryKID, the same bytes unencoded.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "jsonw/wrapper.h"
#include "protocol/oxbeam1/text_id.h"

namespace oxbeam1 {

class BinaryKID;

class KID : public TextId<KID> {
 public:
  using TextId::TextId;
  using TextId::Equal;
  using TextId::NotEqual;

  bool IsValid() const { return Exists(); }
  // The length of the text.
  size_t Size() const { return String().size(); }

  // The decoded bytes; null when the text is not hex.
  base::Bytes ToBytes() const;
  BinaryKID ToBinaryKID() const;
  // Byte 1 of the decoded ID; 0 when there is none.
  uint8_t GetKeyType() const;
  // URL-safe unpadded base64 of the first 12 bytes (of fewer when the ID is shorter).
  std::string ToShortIDString() const;

  // With `exact`: equal ignoring case. Otherwise: the text starts with the
  // lower-cased query, or the short form starts with the query as given.
  bool Match(std::string_view query, bool exact) const;
  // Constant-time comparison of the decoded bytes; false when either is not hex.
  bool SecureEqual(const KID& other) const;
  bool IsIn(const std::vector<KID>& list) const;

  std::string MarshalJSON() const;
  // Leaves the value unchanged on error.
  base::Error UnmarshalJSON(std::string_view json);
  // A wrapper at "<root>" holding the text, or null for the empty KID.
  jsonw::Wrapper ToJsonw() const;
};

class BinaryKID : public ByteId<BinaryKID> {
 public:
  using ByteId::ByteId;
  KID ToKID() const;
};

// Checks length (35 bytes), suffix (0x0a) and version (0x01), in that order; the
// empty text gives the empty KID.
base::Result<KID> KIDFromStringChecked(std::string_view text);
KID KIDFromSlice(std::span<const uint8_t> bytes);

}  // namespace oxbeam1
