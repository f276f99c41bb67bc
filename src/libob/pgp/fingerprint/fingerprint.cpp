#include "libob/pgp/fingerprint/fingerprint.h"

#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "jsonw/wrapper.h"
#include "protocol/oxbeam1/encoding.h"

namespace libob {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

}  // namespace

base::Result<PGPFingerprint> PGPFingerprintFromHex(std::string_view text) {
  base::Result<base::Bytes> decoded = oxbeam1::HexDecode(text);
  if (!decoded.ok()) return decoded.error();
  std::array<uint8_t, 20> bytes{};
  if (decoded->size() != bytes.size()) return base::Errorf("Bad fingerprint; wrong length: %d", decoded->size());
  std::copy(decoded->begin(), decoded->end(), bytes.begin());
  return PGPFingerprint(bytes);
}

base::Result<PGPFingerprint> GetPGPFingerprint(const jsonw::Wrapper& node) {
  TARN_ASSIGN_OR_RETURN(std::string text, node.GetString());
  return PGPFingerprintFromHex(text);
}

base::Error UnmarshalPGPFingerprintJSON(PGPFingerprint& fp, std::string_view json) {
  TARN_ASSIGN_OR_RETURN(PGPFingerprint parsed, PGPFingerprintFromHex(oxbeam1::Unquote(json)));
  fp = parsed;
  return {};
}

std::string ToIDString(const PGPFingerprint& fp) { return fp.String(); }

std::string ToKeyID(const PGPFingerprint& fp) { return Upper(fp.String().substr(24)); }

std::string ToQuads(const PGPFingerprint& fp) {
  const std::string hex = Upper(fp.String());
  std::string out;
  out.reserve(hex.size() + hex.size() / 4);
  for (size_t i = 0; i < hex.size(); ++i) {
    out += hex[i];
    if (i % 4 == 3 && i + 1 < hex.size()) out += ' ';
  }
  return out;
}

std::string ToDisplayString(const PGPFingerprint& fp, bool verbose) { return verbose ? fp.String() : ToKeyID(fp); }

std::pair<std::string, std::string> ToKeyValuePair(const PGPFingerprint& fp) { return {"pgp", fp.String()}; }

bool Match(const PGPFingerprint* fp, std::string_view query, bool exact) {
  if (fp == nullptr) return false;
  const std::string hex = fp->String();
  const std::string q = Lower(query);
  return exact ? hex == q : hex.ends_with(q);
}

}  // namespace libob
