/*
 * Normalises atoms, matches them against proofs and gives the lookup for an identity.
 * CheckAndNormalize leaves its atom alone and returns a changed copy, so an atom that others share
 * stays as it was. The UID, team ID and team name kinds also store the parsed form in that copy,
 * where the To... methods find it. Matching runs from MatchSet, which picks proofs by Keys(), to
 * MatchProof, which compares values alone.
 */
#include "libob/assertion/atoms.h"

#include <memory>

#include "base/format.h"
#include "libob/text/checkers.h"
#include "libob/username/normalized_username.h"
#include "libob/users/uid.h"
#include "libob/util/text.h"
#include "protocol/oxbeam1/team_name.h"

namespace libob {
namespace {

constexpr size_t kFingerprintHexLen = 40;
constexpr size_t kMinFingerprintSuffixLen = 4;

// Two digits make a byte, so an odd count is refused: "abcd" passes and "abc" does not. Upper-case
// digits fail too, so the caller lower-cases first.
bool IsLowerHex(std::string_view s) {
  if (s.size() % 2 != 0) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A copy of the atom with `value` as its value.
template <typename Atom>
std::shared_ptr<Atom> WithValue(const Atom& atom, std::string value) {
  // The copy is made at the atom's own type and so keeps its kind and extra fields. make_shared
  // also sets up the ownership that shared_from_this in CollectUrls needs.
  auto out = std::make_shared<Atom>(atom);
  out->Value = std::move(value);
  return out;
}

}  // namespace

std::vector<AssertionURLPtr> AssertionURLBase::CollectUrls(std::vector<AssertionURLPtr> urls) const {
  // The atom must already be owned by a shared_ptr; there is nothing to share for one on the
  // stack.
  urls.push_back(shared_from_this());
  return urls;
}

bool AssertionURLBase::MatchSet(const ProofSet& proofs) const {
  for (const Proof& p : proofs.Get(Keys())) {
    if (MatchProof(p)) return true;
  }
  return false;
}

std::string AssertionURLBase::String() const { return base::Format("%s@%s", Value, Key); }

bool AssertionURLBase::MatchProof(const Proof& proof) const { return ToLowerUnicode(proof.Value) == Value; }

base::Result<AssertionURLPtr> AssertionOxbeam::CheckAndNormalize(const AssertionContext*) const {
  auto out = WithValue(*this, ToLowerUnicode(Value));
  if (!CheckUsername.F(out->Value)) {
    return base::Errorf("bad oxbeam username '%s': %s", out->Value, CheckUsername.Hint);
  }
  return AssertionURLPtr(out);
}

base::Result<AssertionURLPtr> AssertionUID::CheckAndNormalize(const AssertionContext*) const {
  auto out = WithValue(*this, ToLowerUnicode(Value));
  base::Result<oxbeam1::UID> uid = UIDFromHex(out->Value);  // the text as normalised
  // The lower-cased atom goes back beside the error, without a uid taken from the bad text.
  if (!uid.ok()) return {AssertionURLPtr(out), uid.error()};
  out->uid = *uid;
  return AssertionURLPtr(out);
}

oxbeam1::UID AssertionUID::ToUID() const {
  // A nil uid means that no parsed id is stored, so Value is parsed here; text that does not parse
  // yields the nil UID.
  if (!uid.IsNil()) return uid;
  return UIDFromHex(Value).value_or(oxbeam1::UID());
}

base::Result<AssertionURLPtr> AssertionTeamID::CheckAndNormalize(const AssertionContext*) const {
  auto out = WithValue(*this, ToLowerUnicode(Value));
  base::Result<oxbeam1::TeamID> tid = oxbeam1::TeamIDFromString(out->Value);  // the text as normalised
  if (!tid.ok()) return {AssertionURLPtr(out), tid.error()};
  out->tid = *tid;
  return AssertionURLPtr(out);
}

oxbeam1::TeamID AssertionTeamID::ToTeamID() const {
  if (!tid.IsNil()) return tid;
  return oxbeam1::TeamIDFromString(Value).value_or(oxbeam1::TeamID());
}

base::Result<AssertionURLPtr> AssertionTeamName::CheckAndNormalize(const AssertionContext*) const {
  base::Result<oxbeam1::TeamName> name = oxbeam1::TeamNameFromString(Value);
  if (!name.ok()) return {AssertionURLPtr(std::make_shared<AssertionTeamName>(*this)), name.error()};
  // Value is rebuilt from the parsed name, so that the two agree: "Acme.Sub" becomes "acme.sub".
  auto out = WithValue(*this, oxbeam1::String(*name));
  out->name = *name;
  return AssertionURLPtr(out);
}

oxbeam1::TeamName AssertionTeamName::ToTeamName() const {
  if (!name.Parts.empty()) return name;
  return oxbeam1::TeamNameFromString(Value).value_or(oxbeam1::TeamName());
}

base::Result<std::string> CheckHostValue(std::string_view key, std::string_view value) {
  if (value.empty()) return base::Errorf("Bad assertion, no value given (key=%s)", key);
  std::string host = ToLowerUnicode(value);
  if (!IsValidHostname(host)) return base::Errorf("Invalid hostname: %s", host);
  return host;
}

base::Result<AssertionURLPtr> AssertionFingerprint::CheckAndNormalize(const AssertionContext*) const {
  std::string hex = ToLowerUnicode(Value);
  if (!IsLowerHex(hex)) return base::Errorf("bad hex string: '%s'", hex);
  return AssertionURLPtr(WithValue(*this, std::move(hex)));
}

bool AssertionFingerprint::MatchProof(const Proof& proof) const {
  std::string have = ToLowerUnicode(proof.Value);
  // The size test comes first because the unsigned subtraction would wrap for a proof shorter than
  // Value. With "deadbeef" against "0000deadbeef" the comparison starts at 12 - 8 = 4.
  return have.size() >= Value.size() && have.compare(have.size() - Value.size(), Value.size(), Value) == 0;
}

base::Result<AssertionLookup> AssertionFingerprint::ToLookup() const {
  if (Value.size() < kMinFingerprintSuffixLen) {
    return base::NewError("fingerprint queries must be at least 2 bytes long");
  }
  if (Value.size() > kFingerprintHexLen) return base::Errorf("bad fingerprint; too long: %s", Value);
  if (Value.size() == kFingerprintHexLen) return AssertionLookup{"key_fingerprint", Value};
  return AssertionLookup{"key_suffix", Value};
}

base::Result<AssertionURLPtr> AssertionSocial::CheckAndNormalize(const AssertionContext* ctx) const {
  if (ctx == nullptr) {
    return {AssertionURLPtr(WithValue(*this, "")), base::Errorf("Unknown social network: %s", Key)};
  }
  base::Result<std::string> name = ctx->NormalizeSocialName(Key, Value);
  // A failed result may still carry a name; if it has none, the atom beside the error gets an
  // empty value.
  auto out = WithValue(*this, name.has_value() ? *name : std::string());
  if (!name.ok()) return {AssertionURLPtr(out), name.error()};
  return AssertionURLPtr(out);
}

}  // namespace libob
