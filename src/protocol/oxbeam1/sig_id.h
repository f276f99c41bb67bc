// Signature IDs: a 32-byte hash as 64 hex characters followed by the suffix
// "0f" (66 characters in the full form).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "protocol/oxbeam1/text_id.h"

namespace oxbeam1 {

class SigID : public TextId<SigID> {
 public:
  using TextId::TextId;
  using TextId::Equal;
  using TextId::NotEqual;

  // "" for an empty ID; with `keep_suffix` the whole text, else without its last 2 characters.
  std::string ToString(bool keep_suffix) const;
  // The whole text when verbose, else the first 8 characters and "...".
  std::string ToDisplayString(bool verbose) const;
  // URL-safe unpadded base64 of the first 32 (medium) or 27 (short) decoded bytes.
  std::string ToMediumID() const;
  std::string ToShortID() const;
  // As KID::Match without the short-form test.
  bool Match(std::string_view query, bool exact) const;

  std::string MarshalJSON() const;
  // Requires the full 66-character form; leaves the value unchanged on error.
  base::Error UnmarshalJSON(std::string_view json);
};

// 66 characters with `has_suffix`, returned as they are; 64 without, "0f" appended.
base::Result<SigID> SigIDFromString(std::string_view text, bool has_suffix);
SigID SigIDFromBytes(const std::array<uint8_t, 32>& bytes);
base::Result<SigID> SigIDFromSlice(std::span<const uint8_t> bytes);

}  // namespace oxbeam1
