/*
 * Checks, creates and converts 16-byte folder IDs, whose last byte tells the kind of folder. Text
 * passes through hex into UnmarshalBinary, the one place where length and suffix are checked
 * before id_ is written, and both MakeRandomID and ParseID end there. SafeType reads the kind back
 * from the last byte, and Type builds on it for callers that already hold a checked ID.
 */
#include "tlf/id.h"

#include <algorithm>

#include "base/fatal.h"
#include "base/format.h"
#include "protocol/oxbeam1/encoding.h"
#include "tarncrypto/rand_read.h"

namespace tlf {
namespace {

bool ValidSuffix(uint8_t suffix) {
  return suffix == kIDSuffix || suffix == kPubIDSuffix || suffix == kSingleTeamIDSuffix;
}

base::Error Invalid(std::string id) { return base::Wrap(InvalidIDError(std::move(id))); }

}  // namespace

std::string InvalidIDError::Message() const { return base::Format("Invalid TLF ID %q", id_); }

std::string ID::String() const { return oxbeam1::HexEncode(id_); }

base::Result<base::Bytes> ID::MarshalBinary() const {
  if (!ValidSuffix(id_.back())) return Invalid(String());
  return Bytes();
}

base::Error ID::UnmarshalBinary(std::span<const uint8_t> data) {
  // The length test must come first, since back() on an empty span is undefined.
  if (data.size() != kIDByteLen || !ValidSuffix(data.back())) return Invalid(oxbeam1::HexEncode(data));
  std::copy(data.begin(), data.end(), id_.begin());
  return {};
}

base::Result<std::string> ID::MarshalText() const {
  // Going through MarshalBinary, not String, makes an ID with an unknown suffix, such as NullID,
  // an error instead of text.
  TARN_ASSIGN_OR_RETURN(base::Bytes bytes, MarshalBinary());
  return oxbeam1::HexEncode(bytes);
}

base::Error ID::UnmarshalText(std::string_view text) {
  base::Result<base::Bytes> bytes = oxbeam1::HexDecode(text);
  // Text that is not hex is quoted in the error as given; hex that fails the later checks is
  // quoted as its re-encoded bytes.
  if (!bytes.ok()) return Invalid(std::string(text));
  return UnmarshalBinary(*bytes);
}

base::Result<tlf::Type> ID::SafeType() const {
  switch (id_.back()) {
    case kIDSuffix:
      return Type::Private;
    case kPubIDSuffix:
      return Type::Public;
    case kSingleTeamIDSuffix:
      return Type::SingleTeam;
    default:
      return {Type::Unknown, base::Errorf("Unknown ID suffix  %x", id_.back())};
  }
}

tlf::Type ID::Type() const {
  base::Result<tlf::Type> t = SafeType();
  if (!t.ok()) base::Fatal(t.error().Message());
  return *t;
}

base::Result<ID> MakeRandomID(Type t, entropy::Source& rand) {
  std::array<uint8_t, kIDByteLen> bytes;
  if (base::Error err = tarncrypto::RandRead(bytes, rand)) return {NullID, err};
  // The random read filled all 16 bytes; the suffix now replaces the last, leaving 120 random
  // bits.
  switch (t) {
    case Type::Private:
      bytes.back() = kIDSuffix;
      break;
    case Type::Public:
      bytes.back() = kPubIDSuffix;
      break;
    case Type::SingleTeam:
      bytes.back() = kSingleTeamIDSuffix;
      break;
    default:
      base::Fatal(base::Format("Unknown TLF type %d", static_cast<int32_t>(t)));
  }
  ID id;
  if (base::Error err = id.UnmarshalBinary(bytes)) return {NullID, err};
  return id;
}

base::Result<ID> ParseID(std::string_view text) {
  ID id;
  if (base::Error err = id.UnmarshalText(text)) return {NullID, err};
  return id;
}

}  // namespace tlf
