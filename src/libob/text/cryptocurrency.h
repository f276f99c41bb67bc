// Cryptocurrency addresses: base-58 text of a version prefix, a payload and a
// 4-byte double-SHA-256 checksum.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/nullable.h"
#include "base/result.h"

namespace libob {

// The address version prefix read as a big-endian number.
enum class CryptocurrencyType : int {
  kUnknown = -1,
  CryptocurrencyTypeBTC = 0,
  CryptocurrencyTypeBTCMultiSig = 5,
  CryptocurrencyTypeZCashShielded = 5786,
  CryptocurrencyTypeZCashTransparentP2PKH = 7352,
  CryptocurrencyTypeZCashTransparentP2SH = 7357,
};

// "bitcoin", "zcash.z" or "zcash.t"; empty for another value.
std::string String(CryptocurrencyType t);
// "bitcoin" or "zcash"; empty for another value.
std::string ToCryptocurrencyFamily(CryptocurrencyType t);

struct CryptocurrencyPrefix {
  CryptocurrencyType Type;
  base::Bytes Prefix;
  // The decoded length of a whole address, prefix and checksum included.
  size_t Len;
};

// The type of a decoded address, by the first known prefix it begins with.
base::Result<CryptocurrencyType> addressToType(std::span<const uint8_t> decoded);

struct ParsedCryptocurrencyAddress {
  CryptocurrencyType type = CryptocurrencyType::kUnknown;
  // The decoded address without its checksum, prefix included.
  base::Bytes bytes;
};

// On failure the type is kUnknown and there are no bytes.
base::Result<ParsedCryptocurrencyAddress> CryptocurrencyParseAndCheck(std::string_view address);

}  // namespace libob
