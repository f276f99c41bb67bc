// Hex and short (base64) text forms of byte strings, as the identifier types use them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/nullable.h"
#include "base/result.h"

namespace oxbeam1 {

// Lower-case hex.
std::string HexEncode(std::span<const uint8_t> bytes);

// Hex of either case; an odd length or a non-hex character is an error.
base::Result<base::Bytes> HexDecode(std::string_view text);

// The decoded bytes, or nullopt when `text` is not valid hex.
std::optional<base::Bytes> HexDecodeOrNone(std::string_view text);

// The decoded bytes, or a null byte string when `text` is not valid hex.
base::Bytes HexDecodeOrNull(std::string_view text);

// URL-safe base64 without "=" padding: the short form of key and signature IDs.
std::string Base64UrlNoPad(std::span<const uint8_t> bytes);

// `text` as a JSON string literal (quotes and escapes).
std::string JsonQuote(std::string_view text);

// `json` with every leading and every trailing double-quote character removed.
std::string Unquote(std::string_view json);
base::Bytes UnquoteBytes(std::string_view json);

}  // namespace oxbeam1
