#include "protocol/oxbeam1/sig_id.h"

#include <algorithm>

#include "base/format.h"
#include "protocol/oxbeam1/encoding.h"
#include "protocol/oxbeam1/text_case.h"

namespace oxbeam1 {
namespace {

constexpr size_t kHashBytes = 32;
constexpr uint8_t kSigIdSuffix = 0x0f;
constexpr size_t kDisplayChars = 8;

// The decoded hash, cut to 32 bytes so that the suffix never enters a short
// form; nothing when the text is not hex.
std::string ShortForm(const std::string& text, size_t cut) {
  auto bytes = HexDecodeOrNone(text);
  if (!bytes) return "";
  return Base64UrlNoPad(std::span(bytes->data(), std::min({bytes->size(), kHashBytes, cut})));
}

}  // namespace

std::string SigID::ToString(bool keep_suffix) const {
  if (String().empty()) return "";
  if (keep_suffix) return String();
  return String().size() < 2 ? "" : String().substr(0, String().size() - 2);
}

std::string SigID::ToDisplayString(bool verbose) const {
  if (verbose) return String();
  return base::Format("%s...", String().substr(0, kDisplayChars));
}

std::string SigID::ToMediumID() const { return ShortForm(String(), 32); }
std::string SigID::ToShortID() const { return ShortForm(String(), 27); }

bool SigID::Match(std::string_view query, bool exact) const {
  if (IsNil()) return false;
  if (exact) return AsciiLower(String()) == AsciiLower(query);
  return String().starts_with(AsciiLower(query));
}

std::string SigID::MarshalJSON() const { return JsonQuote(String()); }

base::Error SigID::UnmarshalJSON(std::string_view json) {
  return AssignParsed(*this, SigIDFromString(Unquote(json), true));
}

base::Result<SigID> SigIDFromString(std::string_view text, bool has_suffix) {
  size_t want = has_suffix ? 2 * kHashBytes + 2 : 2 * kHashBytes;
  if (text.size() != want) {
    return {SigID(), base::Errorf("Invalid SigID string length: %d, expected %d (suffix = %v)",
                                  text.size(), want, has_suffix)};
  }
  if (has_suffix) return SigID(std::string(text));
  return SigID(base::Format("%s%02x", text, kSigIdSuffix));
}

SigID SigIDFromBytes(const std::array<uint8_t, 32>& bytes) {
  return SigID(base::Format("%s%02x", HexEncode(bytes), kSigIdSuffix));
}

base::Result<SigID> SigIDFromSlice(std::span<const uint8_t> bytes) {
  if (bytes.size() != kHashBytes) {
    return {SigID(), base::Errorf("invalid byte slice for SigID: len == %d, expected %d", bytes.size(),
                                  kHashBytes)};
  }
  std::array<uint8_t, 32> hash;
  std::copy(bytes.begin(), bytes.end(), hash.begin());
  return SigIDFromBytes(hash);
}

}  // namespace oxbeam1
