// ID: a top-level folder's permanent identity, 16 bytes chosen at random when
// the folder is made. The last byte tells the folder's type (0x16 private, 0x17
// public, 0x26 single team); any other makes the ID invalid. The binary form
// is the 16 bytes, the text form their 32 lower-case hex digits. Parsing never
// yields an invalid ID.
#pragma once

#include <array>
#include <compare>  // IWYU pragma: keep
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "crypto/entropy/source.h"
#include "tlf/type.h"

namespace tlf {

inline constexpr size_t kIDByteLen = 16;
inline constexpr size_t kIDStringLen = 2 * kIDByteLen;

inline constexpr uint8_t kIDSuffix = 0x16;
inline constexpr uint8_t kPubIDSuffix = 0x17;
inline constexpr uint8_t kSingleTeamIDSuffix = 0x26;

class ID {
 public:
  // NullID.
  constexpr ID() = default;

  // A fresh copy of the 16 bytes.
  base::Bytes Bytes() const { return base::Bytes(id_.data(), id_.size()); }
  const std::array<uint8_t, kIDByteLen>& bytes() const { return id_; }
  // The 32 hex digits, valid or not.
  std::string String() const;

  // The 16 bytes; InvalidIDError for an ID whose suffix is not a type's.
  base::Result<base::Bytes> MarshalBinary() const;
  // Exactly 16 bytes with a valid suffix; otherwise InvalidIDError and the ID
  // is left as it was.
  base::Error UnmarshalBinary(std::span<const uint8_t> data);
  base::Result<std::string> MarshalText() const;
  base::Error UnmarshalText(std::string_view text);

  // The type for the suffix, or Type::Unknown and "Unknown ID suffix  %x".
  base::Result<tlf::Type> SafeType() const;
  // The type for the suffix; only for validated IDs: an unknown suffix stops.
  tlf::Type Type() const;

  friend bool operator==(const ID&, const ID&) = default;
  friend auto operator<=>(const ID&, const ID&) = default;

 private:
  std::array<uint8_t, kIDByteLen> id_{};
};

// The ID of no folder: 16 zero bytes, itself invalid.
inline constexpr ID NullID{};

// Bytes or text that make no valid ID: the hex of the bytes, or the text.
class InvalidIDError : public base::ErrorBase {
 public:
  explicit InvalidIDError(std::string id) : id_(std::move(id)) {}
  std::string Message() const override;
  const std::string& id() const { return id_; }

 private:
  std::string id_;
};

// 15 random bytes and the type's suffix. An unknown type stops the process.
base::Result<ID> MakeRandomID(Type t, entropy::Source& rand = entropy::System());

// Hex text as an ID, or NullID and the error.
base::Result<ID> ParseID(std::string_view text);

}  // namespace tlf
