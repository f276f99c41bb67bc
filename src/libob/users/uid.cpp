/*
 * Reads user IDs from text or JSON, derives them from names by hashing, and checks a given ID
 * against a name. UsernameToUID lower-cases the name and then takes the case-preserving path, so
 * both give the same ID for a name that is already lower case.
 */
#include "libob/users/uid.h"

#include <algorithm>
#include <array>

#include "base/format.h"
#include "crypto/hashes/hashes.h"
#include "libob/errors/identify_errors.h"
#include "libob/username/normalized_username.h"

namespace libob {

namespace {

constexpr size_t kUIDLen = 16;
constexpr uint8_t kUserSuffix = 0x19;

base::Error checkAgainst(const oxbeam1::UID& uid, const oxbeam1::UID& computed, std::string_view name) {
  if (uid.String() == computed.String()) return {};
  return UIDMismatchError(base::Format("%s != %s (via %s)", uid.String(), computed.String(), name));
}

}  // namespace

base::Result<oxbeam1::UID> UIDFromHex(std::string_view text) {
  base::Result<oxbeam1::UID> uid = oxbeam1::UIDFromString(text);
  if (!uid.ok()) return uid.error();
  return uid;
}

base::Result<oxbeam1::UID> GetUID(const jsonw::Wrapper& node) {
  // The reader also gives numbers as their text; an ID is only ever a string.
  if (node.IsOk() && !node.IsNil() && node.GetDataOrNil().get<std::string>() == nullptr) {
    return node.NewError("type error: wanted string, got %s", node.GetDataOrNil().KindName());
  }
  // Missing and null nodes pass by the type check above, so that GetString decides on them and its
  // own error reaches the caller.
  TARN_ASSIGN_OR_RETURN(std::string text, node.GetString());
  return UIDFromHex(text);
}

void GetUIDVoid(const jsonw::Wrapper& node, oxbeam1::UID* target, base::Error* holder) {
  base::Result<oxbeam1::UID> uid = GetUID(node);
  if (uid.ok()) {
    *target = *uid;
  } else if (holder != nullptr && !*holder) {
    *holder = uid.error();
  }
}

oxbeam1::UID UsernameToUIDPreserveCase(std::string_view name) {
  base::Bytes digest = hashes::Digest(hashes::Kind::kSHA256, base::AsBytes(name));
  std::array<uint8_t, kUIDLen> raw{};
  // Digest bytes 0 to 14 fill the front and the suffix takes index 15. For "alice" the digest part
  // ends in a763, so the ID ends in a76319.
  std::span<const uint8_t> head = digest.span().first(kUIDLen - 1);
  std::copy(head.begin(), head.end(), raw.begin());
  raw[kUIDLen - 1] = kUserSuffix;
  base::Bytes id{std::span<const uint8_t>(raw)};
  // The text is 32 lower-case hex digits ending in 19, a form the parser accepts, so the empty UID
  // is a mere fallback.
  return oxbeam1::UIDFromString(base::Format("%x", id)).value_or(oxbeam1::UID());
}

oxbeam1::UID UsernameToUID(std::string_view name) { return UsernameToUIDPreserveCase(ToLowerUnicode(name)); }

base::Error CheckUIDAgainstUsername(const oxbeam1::UID& uid, std::string_view name) {
  return checkAgainst(uid, UsernameToUID(name), name);
}

base::Error CheckUIDAgainstCasedUsername(const oxbeam1::UID& uid, std::string_view name) {
  return checkAgainst(uid, UsernameToUIDPreserveCase(name), name);
}

}  // namespace libob
