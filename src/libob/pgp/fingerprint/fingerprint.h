// The client library's view of a PGP key fingerprint: the protocol's 20-byte
// value with its text forms and the query match used by key lookups.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/result.h"
#include "protocol/oxbeam1/pgp_fingerprint.h"

namespace jsonw {
class Wrapper;
}

namespace libob {

using PGPFingerprint = oxbeam1::PGPFingerprint;

// Hex of exactly 20 bytes; the hex decoder's error is passed on unchanged.
base::Result<PGPFingerprint> PGPFingerprintFromHex(std::string_view text);
// The node's string through PGPFingerprintFromHex.
base::Result<PGPFingerprint> GetPGPFingerprint(const jsonw::Wrapper& node);
// Strict JSON form: every surrounding double quote is dropped; on error `fp`
// keeps its value.
base::Error UnmarshalPGPFingerprintJSON(PGPFingerprint& fp, std::string_view json);

std::string ToIDString(const PGPFingerprint& fp);
// 16 upper-case hex digits of the last 8 bytes.
std::string ToKeyID(const PGPFingerprint& fp);
// "0001 0203 ... 1213": upper case, groups of four.
std::string ToQuads(const PGPFingerprint& fp);
std::string ToDisplayString(const PGPFingerprint& fp, bool verbose);
std::pair<std::string, std::string> ToKeyValuePair(const PGPFingerprint& fp);

// A fingerprint as a tracking-statement component.
inline constexpr int kPGPFingerprintProofState = 1;   // OK
inline constexpr int kPGPFingerprintProofType = 1002;  // PGP
inline constexpr bool kPGPFingerprintLastWriterWins = false;

// `fp` may be null and then matches nothing. Case-insensitive; without `exact`
// the query must be a suffix of the 40 digits.
bool Match(const PGPFingerprint* fp, std::string_view query, bool exact);

}  // namespace libob
