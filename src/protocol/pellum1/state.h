// Queries on a user's push state, and its canonical encoding and hash.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/nullable.h"
#include "base/result.h"
#include "protocol/pellum1/records.h"

namespace pellum1 {

inline constexpr std::string_view kProtocolName = "pellum.1";

// Every item, in state order.
std::vector<const ItemAndMetadata*> Items(const State& s);
// The first item created by the message `id` (by hex text); null when none.
const ItemAndMetadata* GetItem(const State& s, const MsgID& id);
// The same by the ID's hex text.
const ItemAndMetadata* GetItem(const State& s, std::string_view id_text);
// The items whose category is `category`, or starts with `prefix`, in order.
std::vector<const ItemAndMetadata*> ItemsInCategory(const State& s, const Category& category);
std::vector<const ItemAndMetadata*> ItemsWithCategoryPrefix(const State& s, const Category& prefix);

// The state in MessagePack with binary strings for bytes, keys in byte order.
base::Result<base::Bytes> Marshal(const State& s);
// The SHA-256 of Marshal's bytes.
base::Result<std::array<uint8_t, 32>> Hash(const State& s);

}  // namespace pellum1
