#include "protocol/oxbeam1/kid.h"

#include <algorithm>

#include "base/format.h"
#include "protocol/oxbeam1/encoding.h"
#include "protocol/oxbeam1/text_case.h"

namespace oxbeam1 {
namespace {
constexpr size_t kKidBytes = 35;
constexpr uint8_t kKidSuffix = 0x0a;
constexpr uint8_t kKidVersion = 0x01;
constexpr size_t kShortIdBytes = 12;
}  // namespace

base::Bytes KID::ToBytes() const { return HexDecodeOrNull(String()); }

BinaryKID KID::ToBinaryKID() const { return BinaryKID(ToBytes()); }

uint8_t KID::GetKeyType() const {
  base::Bytes bytes = ToBytes();
  return bytes.size() < 2 ? 0 : bytes[1];
}

std::string KID::ToShortIDString() const {
  base::Bytes bytes = ToBytes();
  return Base64UrlNoPad(std::span(bytes.data(), std::min(bytes.size(), kShortIdBytes)));
}

bool KID::Match(std::string_view query, bool exact) const {
  if (IsNil()) return false;
  if (exact) return AsciiLower(String()) == AsciiLower(query);
  if (String().starts_with(AsciiLower(query))) return true;
  return ToShortIDString().starts_with(query);
}

bool KID::SecureEqual(const KID& other) const {
  auto mine = HexDecodeOrNone(String());
  auto theirs = HexDecodeOrNone(other.String());
  if (!mine || !theirs) return false;
  return base::ConstantTimeEqual(mine->span(), theirs->span());
}

bool KID::IsIn(const std::vector<KID>& list) const {
  return std::find(list.begin(), list.end(), *this) != list.end();
}

std::string KID::MarshalJSON() const { return JsonQuote(String()); }

base::Error KID::UnmarshalJSON(std::string_view json) {
  return AssignParsed(*this, KIDFromStringChecked(Unquote(json)));
}

jsonw::Wrapper KID::ToJsonw() const {
  return IsNil() ? jsonw::Wrapper::NewNil() : jsonw::Wrapper::NewString(String());
}

KID BinaryKID::ToKID() const { return KIDFromSlice(bytes_.span()); }

base::Result<KID> KIDFromStringChecked(std::string_view text) {
  if (text.empty()) return KID();
  auto bytes = HexDecode(text);
  if (!bytes.ok()) return {KID(), bytes.error()};
  if (bytes->size() != kKidBytes) {
    return {KID(), base::Errorf("KID wrong length; wanted %d but got %d bytes", kKidBytes, bytes->size())};
  }
  if (bytes->back() != kKidSuffix) {
    return {KID(), base::Errorf("Bad KID suffix: got 0x%02x, wanted 0x%02x", bytes->back(), kKidSuffix)};
  }
  if (bytes->front() != kKidVersion) {
    return {KID(), base::Errorf("Bad KID version; got 0x%02x but wanted 0x%02x", bytes->front(), kKidVersion)};
  }
  return KID(std::string(text));
}

KID KIDFromSlice(std::span<const uint8_t> bytes) { return KID(HexEncode(bytes)); }

}  // namespace oxbeam1
