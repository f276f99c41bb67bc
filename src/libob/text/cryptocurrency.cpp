/*
 * An address passes through base-58 decoding, the length bounds, the prefix lookup and the
 * checksum, and the first failure is returned. That order decides the message: an unknown prefix
 * is reported even when the checksum is wrong too. The naming functions work on the type alone and
 * do not need a parsed address.
 */
#include "libob/text/cryptocurrency.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <vector>

#include "libob/text/base58.h"

namespace libob {
namespace {

constexpr size_t kChecksumLen = 4;
// Must stay at least kChecksumLen, or cutting off the checksum could wrap below zero.
constexpr size_t kMinDecodedLen = 8;
constexpr size_t kMaxDecodedLen = 256;

const std::vector<CryptocurrencyPrefix>& KnownPrefixes() {
  // Allocated once and never freed, so the reference stays valid even while static objects are
  // destroyed at exit. No prefix here begins another, so the order of the entries does not affect
  // the result.
  static const auto* prefixes = new std::vector<CryptocurrencyPrefix>{
      {CryptocurrencyType::CryptocurrencyTypeBTC, base::Bytes{0x00}, 25},
      {CryptocurrencyType::CryptocurrencyTypeBTCMultiSig, base::Bytes{0x05}, 25},
      {CryptocurrencyType::CryptocurrencyTypeZCashShielded, base::Bytes{0x16, 0x9a}, 70},
      {CryptocurrencyType::CryptocurrencyTypeZCashTransparentP2PKH, base::Bytes{0x1c, 0xb8}, 26},
      {CryptocurrencyType::CryptocurrencyTypeZCashTransparentP2SH, base::Bytes{0x1c, 0xbd}, 26},
  };
  return *prefixes;
}

std::array<uint8_t, SHA256_DIGEST_LENGTH> DoubleSha256(std::span<const uint8_t> data) {
  std::array<uint8_t, SHA256_DIGEST_LENGTH> once{}, twice{};
  SHA256(data.data(), data.size(), once.data());
  SHA256(once.data(), once.size(), twice.data());
  return twice;
}

}  // namespace

std::string String(CryptocurrencyType t) {
  switch (t) {
    case CryptocurrencyType::CryptocurrencyTypeBTC:
    case CryptocurrencyType::CryptocurrencyTypeBTCMultiSig:
      return "bitcoin";
    case CryptocurrencyType::CryptocurrencyTypeZCashShielded:
      return "zcash.z";
    case CryptocurrencyType::CryptocurrencyTypeZCashTransparentP2PKH:
    case CryptocurrencyType::CryptocurrencyTypeZCashTransparentP2SH:
      return "zcash.t";
    // Takes kUnknown and numbers cast to the enum that match no enumerator.
    default:
      return "";
  }
}

std::string ToCryptocurrencyFamily(CryptocurrencyType t) {
  std::string name = String(t);
  // "zcash.z" is cut at 5 to "zcash"; "bitcoin" has no dot, so find gives npos and the whole name
  // stays.
  return name.substr(0, name.find('.'));
}

base::Result<CryptocurrencyType> addressToType(std::span<const uint8_t> decoded) {
  for (const CryptocurrencyPrefix& p : KnownPrefixes()) {
    // The size test guards std::equal, which reads as many decoded bytes as the prefix has.
    if (decoded.size() < p.Prefix.size() || !std::equal(p.Prefix.begin(), p.Prefix.end(), decoded.begin())) {
      continue;
    }
    // The search ends here, since no other entry could match these bytes.
    if (decoded.size() != p.Len) return {CryptocurrencyType::kUnknown, base::NewError("wrong address length")};
    return p.Type;
  }
  return {CryptocurrencyType::kUnknown, base::NewError("address type not known")};
}

base::Result<ParsedCryptocurrencyAddress> CryptocurrencyParseAndCheck(std::string_view address) {
  base::Result<base::Bytes> decoded = Decode58(address);
  if (!decoded.ok()) return {ParsedCryptocurrencyAddress{}, decoded.error()};
  const base::Bytes& bytes = *decoded;
  if (bytes.size() < kMinDecodedLen) {
    return {ParsedCryptocurrencyAddress{}, base::NewError("truncated cryptocurrency address")};
  }
  if (bytes.size() > kMaxDecodedLen) {
    return {ParsedCryptocurrencyAddress{}, base::NewError("cryptocurrency address too long")};
  }
  base::Result<CryptocurrencyType> type = addressToType(bytes.span());
  if (!type.ok()) return {ParsedCryptocurrencyAddress{}, type.error()};
  // The checksum covers the version prefix as well as the payload.
  std::span<const uint8_t> body = bytes.span().first(bytes.size() - kChecksumLen);
  auto sum = DoubleSha256(body);
  // Only the first 4 of the 32 digest bytes are stored in an address.
  if (!std::equal(sum.begin(), sum.begin() + kChecksumLen, bytes.end() - kChecksumLen)) {
    return {ParsedCryptocurrencyAddress{}, base::NewError("bad checksum in address")};
  }
  return ParsedCryptocurrencyAddress{*type, base::Bytes(body)};
}

}  // namespace libob
