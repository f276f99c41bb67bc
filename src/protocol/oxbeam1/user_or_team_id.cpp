/*
 * Parses, classifies and converts the 32-character hex IDs. Outside text enters through ParseId,
 * which accepts lower-case hex with one of two suffixes, while the kind tests on UserOrTeamID
 * decode the text and so take upper-case hex too. AsUser, AsTeam and GetShard run a kind test
 * before they use the ID, and the OrBust forms turn a failed conversion into a fatal stop.
 * AsUserOrTeam goes the other way with no check at all.
 */
#include "protocol/oxbeam1/user_or_team_id.h"

#include <initializer_list>

#include "base/fatal.h"
#include "base/format.h"
#include "protocol/oxbeam1/encoding.h"

namespace oxbeam1 {
namespace {

constexpr size_t kIdBytes = 16;
constexpr size_t kIdChars = 2 * kIdBytes;

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Whether the text decodes to `length` bytes whose last byte is allowed.
bool MatchesSchema(const std::string& text, size_t length, std::initializer_list<uint8_t> suffixes) {
  auto bytes = HexDecodeOrNone(text);
  // The length test also guards back() below, which must not run on an empty buffer.
  if (!bytes || bytes->size() != length) return false;
  for (uint8_t s : suffixes) {
    if (bytes->back() == s) return true;
  }
  return false;
}

bool IsLowerHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The text checks of the parsers: length in characters, the last two, then
// lower-case hex throughout, the one form an ID is printed in: so that one
// ID has one text, and what parses prints back as it was.
template <typename Id>
base::Result<Id> ParseId(std::string_view text, std::string_view kind, std::string_view a,
                         std::string_view b, int a_byte, int b_byte) {
  // This check has to come first: the suffix is cut at position 30, and substr throws when the
  // text is shorter than that.
  if (text.size() != kIdChars) {
    return {Id(), base::Errorf("Bad %s '%s'; must be %d bytes long", kind, text, kIdBytes)};
  }
  std::string_view suffix = text.substr(kIdChars - 2);
  if (suffix != a && suffix != b) {
    return {Id(), base::Errorf("Bad %s '%s': must end in 0x%x or 0x%x", kind, text, a_byte, b_byte)};
  }
  if (!IsLowerHex(text)) return {Id(), base::Errorf("Bad %s '%s': must be lower-case hex", kind, text)};
  return Id(std::string(text));
}

// Builds 8 hex characters of n, 22 zeros and the 2-character suffix, 32 in all. The low byte goes
// first, so 0x04030201 starts the text with 01020304.
std::string TestIdText(uint32_t n, std::string_view suffix) {
  uint8_t le[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                   static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
  std::string text = HexEncode(le);
  text.append(8 + 14, '0');
  text += suffix;
  return text;
}

}  // namespace

base::Bytes UID::ToBytes() const { return HexDecodeOrNull(String()); }
UserOrTeamID UID::AsUserOrTeam() const { return SharedAs<UserOrTeamID>(); }

base::Bytes TeamID::ToBytes() const { return HexDecodeOrNull(String()); }
UserOrTeamID TeamID::AsUserOrTeam() const { return SharedAs<UserOrTeamID>(); }
// Reads the text alone, without decoding or a length check, unlike UserOrTeamID::IsSubteam.
bool TeamID::IsSubTeam() const { return EndsWith(String(), "25"); }

int UserOrTeamID::Compare(const UserOrTeamID& other) const {
  if (String() == other.String()) return 0;
  return String() < other.String() ? -1 : 1;
}

base::Bytes UserOrTeamID::ToBytes() const { return HexDecodeOrNull(String()); }

bool UserOrTeamID::IsUser() const { return MatchesSchema(String(), kIdBytes, {0x00, 0x19}); }
bool UserOrTeamID::IsTeam() const { return MatchesSchema(String(), kIdBytes, {0x24}); }
bool UserOrTeamID::IsSubteam() const { return MatchesSchema(String(), kIdBytes, {0x25}); }
bool UserOrTeamID::IsTeamOrSubteam() const { return IsTeam() || IsSubteam(); }
bool UserOrTeamID::IsValidID() const { return IsUser() || IsTeamOrSubteam(); }

base::Result<UID> UserOrTeamID::AsUser() const {
  if (!IsUser()) return {UID(), base::NewError("ID is not a UID")};
  return UID(String());
}

base::Result<TeamID> UserOrTeamID::AsTeam() const {
  if (!IsTeamOrSubteam()) return {TeamID(), base::Errorf("ID is not a team ID (%s)", String())};
  return TeamID(String());
}

UID UserOrTeamID::AsUserOrBust() const {
  auto uid = AsUser();
  if (!uid.ok()) base::Fatal(uid.error().Message());
  return *uid;
}

TeamID UserOrTeamID::AsTeamOrBust() const {
  auto team = AsTeam();
  if (!team.ok()) base::Fatal(team.error().Message());
  return *team;
}

base::Result<int> UserOrTeamID::GetShard(int shards) const {
  // Refusing counts below 1 keeps the modulo from dividing by zero and a negative count from
  // turning into a huge unsigned one.
  if (shards < 1) return {0, base::Errorf("Bad shard count %d", shards)};
  // A valid kind implies 16 decoded bytes, so the four indexed reads below stay in range.
  if (!IsValidID()) return {0, base::NewError("Bad ID, does not match any known valid type")};
  base::Bytes bytes = ToBytes();
  // Each byte is widened to unsigned before its shift, so a high top byte cannot make the number
  // negative, and the remainder is always from 0 to shards - 1.
  uint32_t n = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
               uint32_t{bytes[3]} << 24;
  return static_cast<int>(n % static_cast<uint32_t>(shards));
}

base::Result<UID> UIDFromString(std::string_view text) {
  return ParseId<UID>(text, "UID", "00", "19", 0x00, 0x19);
}

base::Result<TeamID> TeamIDFromString(std::string_view text) {
  return ParseId<TeamID>(text, "TeamID", "24", "25", 0x24, 0x25);
}

// The result is dereferenced unchecked because TestIdText builds the length, suffix and lower-case
// digits that the parser demands.
UID MakeTestUID(uint32_t n) { return *UIDFromString(TestIdText(n, "00")); }

TeamID MakeTestTeamID(uint32_t n) { return *TeamIDFromString(TestIdText(n, "24")); }

}  // namespace oxbeam1
