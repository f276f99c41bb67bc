/*
 * Turns a typed key into the text a record is stored under, and back. ToString joins table,
 * two-digit hex type and key with colons, and ToBytes gives the same text as bytes. DbKeyParse
 * splits that text again and leaves the value of the type field to ParseHexByte.
 */
#include "libob/localdb/db_key.h"

#include <charconv>
#include <regex>
#include <vector>

#include "base/format.h"
#include "libob/tables/regexps.h"
#include "libob/util/text.h"

namespace libob {
namespace {

// An unsigned hexadecimal number of at most 8 bits.
base::Result<ObjType> ParseHexByte(std::string_view text) {
  unsigned value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // Syntax is judged before range. from_chars must consume the whole text, so "e4x" stops at the x
  // and is a syntax error, while "1e4" is read in full as 484 and fails the 0xff limit below.
  if (text.empty() || ptr != text.data() + text.size() || ec == std::errc::invalid_argument || text[0] == '-' ||
      text[0] == '+') {
    return base::Errorf("strconv.ParseUint: parsing %q: invalid syntax", text);
  }
  if (ec == std::errc::result_out_of_range || value > 0xff) {
    return base::Errorf("strconv.ParseUint: parsing %q: value out of range", text);
  }
  return static_cast<ObjType>(value);
}

}  // namespace

std::string DbKey::ToString(std::string_view table) const { return base::Format("%s:%02x:%s", table, Typ, Key); }

base::Bytes DbKey::ToBytes(std::string_view table) const { return base::Bytes::FromString(ToString(table)); }

base::Result<ParsedDbKey> DbKeyParse(std::string_view text) {
  const std::vector<std::string_view> fields = SplitString(text, ':');
  if (fields.size() != 3) return base::NewError("expected 3 colon-separated fields");
  const std::string type(fields[1]);
  if (!std::regex_search(type, fieldExp())) return base::NewError("2nd field should be a 1-byte hex string");
  base::Result<ObjType> typ = ParseHexByte(fields[1]);
  if (!typ.ok()) return typ.error();
  return ParsedDbKey{std::string(fields[0]), DbKey{*typ, std::string(fields[2])}};
}

// The joined key has a colon of its own, so its stored text has more than three fields: Get finds
// the record, but DbKeyParse refuses the text.
DbKey DbKeyNotificationDismiss(std::string_view category, std::string_view username) {
  return DbKey{ObjTypeNotificationDismiss, std::string(category) + ":" + std::string(username)};
}

}  // namespace libob
