// The identities of a key bundle and the descriptions a passphrase prompt shows.
#include <ctime>
#include <regex>

#include "base/format.h"
#include "libob/pgp/identity.h"
#include "libob/pgp/key_bundle.h"
#include "libob/tables/version.h"
#include "libob/util/text.h"

namespace libob {
namespace {

// `text` as a pattern that matches exactly that text.
std::string QuoteMeta(std::string_view text) {
  // Each character listed here gets a backslash in front, so "a.b" becomes "a\.b" and the dot
  // matches only a dot. The backslash is in the list too, so one in the input cannot escape what
  // follows it.
  static constexpr std::string_view kSpecial = R"(\^$.|?*+()[]{}-/)";
  std::string out;
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string AlgorithmName(packet::PublicKeyAlgorithm algo) {
  switch (algo) {
    case packet::PubKeyAlgoRSA:
    case packet::PubKeyAlgoRSAEncryptOnly:
    case packet::PubKeyAlgoRSASignOnly:
      return "RSA";
    case packet::PubKeyAlgoDSA:
      return "DSA";
    case packet::PubKeyAlgoECDSA:
      return "ECDSA";
    case packet::PubKeyAlgoEdDSA:
      return "EdDSA";
    // Other algorithms, ElGamal among them, still yield a printable name rather than an error.
    default:
      return "<UNKNOWN TYPE>";
  }
}

// The date follows the process's time zone, so one instant can print as different days on two
// machines. tm_year counts from 1900 and tm_mon from 0: 120, 6 and 4 print as 2020-07-04. A time
// that cannot be converted gives an empty string.
std::string LocalDate(base::Time t) {
  const std::time_t secs = static_cast<std::time_t>(t.Unix());
  std::tm local{};
  if (localtime_r(&secs, &local) == nullptr) return "";
  return base::Format("%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

}  // namespace

std::string PGPKeyBundle::GetPrimaryUID() const {
  std::shared_ptr<openpgp::Identity> chosen;
  for (const auto& [name, id] : Entity->Identities) {
    // The first identity stands as the fallback until a flagged one turns up, which ends the
    // search.
    if (chosen == nullptr) chosen = id;
    const auto& self = id->SelfSignature;
    if (self != nullptr && self->IsPrimaryId.value_or(false)) {
      chosen = id;
      break;
    }
  }
  if (chosen == nullptr) return "";
  return chosen->UserId != nullptr ? chosen->UserId->Id : chosen->Name;
}

std::vector<std::string> PGPKeyBundle::IdentityNames() const {
  std::vector<std::string> names;
  for (const auto& [name, id] : Entity->Identities) names.push_back(id->Name);
  return names;
}

std::vector<oxbeam1::PGPIdentity> PGPKeyBundle::GetPGPIdentities() const {
  std::vector<oxbeam1::PGPIdentity> out;
  for (const auto& [name, id] : Entity->Identities) {
    // An identity without a parsed user ID still adds a blank record, so the list keeps the length
    // and order of IdentityNames.
    oxbeam1::PGPIdentity record;
    if (id->UserId != nullptr) {
      record.Username = id->UserId->Name;
      record.Comment = id->UserId->Comment;
      record.Email = id->UserId->Email;
    }
    out.push_back(std::move(record));
  }
  return out;
}

bool PGPKeyBundle::FindEmail(std::string_view email) const {
  for (const auto& [name, id] : Entity->Identities) {
    // The address is parsed out of the name, not taken from UserId, and a name that does not parse
    // is skipped. The comparison is exact, unlike the one in CheckIdentity.
    base::Result<Identity> parsed = ParseIdentity(id->Name);
    if (parsed.ok() && parsed->Email == email) return true;
  }
  return false;
}

// The first identity with the wanted e-mail decides; later ones are not looked at. A signature
// made at 1000 with a key lifetime of 3600 gives ctime 1000 and etime 4600. Without a lifetime
// etime is 0, and without a self-signature both are 0.
IdentityCheck PGPKeyBundle::CheckIdentity(const Identity& want) const {
  for (const auto& [name, id] : Entity->Identities) {
    if (id->UserId == nullptr || !Cicmp(id->UserId->Email, want.Email)) continue;
    IdentityCheck found{true, 0, 0};
    if (id->SelfSignature != nullptr) {
      found.ctime = id->SelfSignature->CreationTime.Unix();
      if (id->SelfSignature->KeyLifetimeSecs) found.etime = found.ctime + *id->SelfSignature->KeyLifetimeSecs;
    }
    return found;
  }
  return {};
}

bool PGPKeyBundle::FindOxbeamUsername(std::string_view username) const {
  // The name is quoted: it is matched as text, never read as a pattern.
  const std::regex pattern("< " + QuoteMeta(username) + "@" + QuoteMeta(MakerDomain) + ">$",
                           std::regex::ECMAScript | std::regex::icase);
  for (const auto& [name, id] : Entity->Identities) {
    // The search lets a display name stand before the address, while the closing $ ties the
    // address to the end.
    if (std::regex_search(id->Name, pattern)) return true;
  }
  return false;
}

std::tuple<std::string, std::string, std::string> PGPKeyBundle::KeyInfo() const {
  const packet::PublicKey& key = *Entity->PrimaryKey;
  // A bit length that cannot be read is shown as 0 instead of failing the whole description.
  const base::Result<uint16_t> bits = key.BitLength();
  return {base::Format("%d-bit %s key", bits.ok() ? *bits : 0, AlgorithmName(key.PubKeyAlgo)), key.KeyIdString(),
          LocalDate(key.CreationTime)};
}

std::string PGPKeyBundle::KeyDescription() const {
  const auto [algorithm, kid, created] = KeyInfo();
  return base::Format("%s, ID %s, created %s", algorithm, kid, created);
}

std::vector<std::string> PGPKeyBundle::UsersDescription() const {
  const std::string uid = GetPrimaryUID();
  if (uid.empty()) return {};
  return {"user: " + uid};
}

std::string PGPKeyBundle::VerboseDescription() const {
  std::vector<std::string> lines = UsersDescription();
  lines.push_back(KeyDescription());
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += "\n";
    out += line;
  }
  return out;
}

std::string PGPKeyBundle::HumanDescription() const {
  return base::Format("PGP key %s %s", GetPrimaryUID(), ToKeyID(GetFingerprint()));
}

}  // namespace libob
