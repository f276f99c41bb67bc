// Keys of the local database: a table ("kv" for records, "lo" for aliases), a
// one-byte object type and a key, stored as the text "table:tt:key".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/nullable.h"
#include "base/result.h"

namespace libob {

using ObjType = uint8_t;

inline constexpr std::string_view kTablePrimary = "kv";
inline constexpr std::string_view kTableAlias = "lo";

// Types of "kv" records.
inline constexpr ObjType ObjTypeUser = 0x00;
inline constexpr ObjType ObjTypeUserPlusKeysV1 = 0x19;
inline constexpr ObjType ObjTypeUserPlusKeysV2 = 0xdf;
inline constexpr ObjType ObjTypeLink = 0xe0;
inline constexpr ObjType ObjTypeLocalTrack = 0xe1;
inline constexpr ObjType ObjTypePGPKey = 0xe3;
inline constexpr ObjType ObjTypeSigHints = 0xe4;
inline constexpr ObjType ObjTypeProofCheck = 0xe5;
inline constexpr ObjType ObjTypeSyncedSecretKeys = 0xe6;
inline constexpr ObjType ObjTypeSigChainTailPublic = 0xe7;
inline constexpr ObjType ObjTypeMerkleRoot = 0xf0;
inline constexpr ObjType ObjTypeNotificationDismiss = 0xf5;
inline constexpr ObjType ObjTypeResolve = 0xfb;
// Types of "lo" aliases.
inline constexpr ObjType ObjTypeLookupUsername = 0x00;
inline constexpr ObjType ObjTypeLookupMerkleRoot = 0x01;

struct DbKey {
  ObjType Typ = 0;
  std::string Key;

  // "table:tt:key", the type as two lower-case hex digits.
  std::string ToString(std::string_view table) const;
  base::Bytes ToBytes(std::string_view table) const;

  friend bool operator==(const DbKey&, const DbKey&) = default;
};

struct ParsedDbKey {
  std::string table;
  DbKey key;
};

// The inverse of ToString: exactly three ":"-separated fields, the second a
// hex byte.
base::Result<ParsedDbKey> DbKeyParse(std::string_view text);

// The key of a dismissed notification: "<category>:<normalized user name>".
DbKey DbKeyNotificationDismiss(std::string_view category, std::string_view username);

}  // namespace libob
