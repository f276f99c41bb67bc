#include "libob/pgp/key_bundle.h"

#include <regex>

#include "base/format.h"
#include "crypto/hashes/hashes.h"
#include "crypto/openpgp/armor/armor.h"
#include "crypto/openpgp/packet/config.h"
#include "jsonw/wrapper.h"
#include "libob/errors/key_errors.h"
#include "libob/globals/global_context.h"
#include "libob/localdb/db_key.h"
#include "libob/localdb/json_local_db.h"
#include "libob/naclwrap/key_ids.h"
#include "libob/tables/version.h"
#include "libob/util/text.h"
#include "logger/logger.h"
#include "protocol/oxbeam1/encoding.h"

namespace libob {
namespace {

// KIDs of PGP keys hash the primary key's packet without its first bytes.
constexpr size_t kLongKeyPacket = 193;
constexpr size_t kShortKeyDrop = 8;
constexpr size_t kLongKeyDrop = 9;

ReadKeyResult FinishReadOne(base::Result<openpgp::EntityList> read, std::string_view text) {
  ReadKeyResult out;
  if (!read.ok()) {
    out.err = read.error();
    return out;
  }
  if (read->size() == 0) {
    out.err = base::Error(std::make_shared<NoKeyError>("No keys found in primary bundle"));
    return out;
  }
  auto bundle = std::make_shared<PGPKeyBundle>((*read)[0]);
  for (size_t i = 1; i < read->size(); ++i) {
    PGPKeyBundle next((*read)[i]);
    if (!bundle->SamePrimaryAs(next)) {
      out.err = base::Error(std::make_shared<TooManyKeysError>(static_cast<int>(read->size())));
      return out;
    }
    bundle->MergeKey(next);
  }
  for (const openpgp::BadSubkey& bad : bundle->Entity->BadSubkeys) {
    out.warnings.Push(Warningf("Bad subkey: %s", bad.Err));
  }
  if (bundle->Entity->PrivateKey == nullptr) bundle->ArmoredPublicKey = std::string(text);
  out.bundle = std::move(bundle);
  return out;
}

base::Result<ParsedKey> ParseArmoredKey(std::string_view text) {
  ReadKeyResult r = ReadOneKeyFromString(text);
  if (r.err) return r.err;
  ParsedKey parsed{r.bundle, {}};
  for (const std::shared_ptr<Warning>& w : r.warnings.List()) parsed.warnings.push_back(w->Text());
  return parsed;
}

}  // namespace

void InstallPGPKeyParser() { SetPGPKeyParser(&ParseArmoredKey); }

std::string cleanPGPInput(std::string_view text) {
  static const std::regex kLineBreak("[ \t\r]*\n[ \t\r]*");
  const std::string trimmed(TrimSpace(text));
  return std::regex_replace(trimmed, kLineBreak, "\n");
}

ReadKeyResult ReadOneKeyFromString(std::string_view armored) {
  const std::string clean = cleanPGPInput(armored);
  return FinishReadOne(openpgp::ReadArmoredKeyRing(std::make_shared<streams::BytesReader>(clean)), armored);
}

ReadKeyResult ReadOneKeyFromBytes(std::span<const uint8_t> packets) {
  return FinishReadOne(openpgp::ReadKeyRing(std::make_shared<streams::BytesReader>(packets)), "");
}

ReadKeyResult GetOneKey(const jsonw::Wrapper& node) {
  base::Result<std::string> text = node.GetString();
  if (!text.ok()) return ReadKeyResult{nullptr, {}, text.error()};
  return ReadOneKeyFromString(*text);
}

std::optional<PGPFingerprint> GetPGPFingerprintFromGenericKey(const GenericKey* key) {
  const auto* bundle = dynamic_cast<const PGPKeyBundle*>(key);
  if (bundle == nullptr) return std::nullopt;
  return bundle->GetFingerprint();
}

PGPFingerprint PGPKeyBundle::GetFingerprint() const { return PGPFingerprint(Entity->PrimaryKey->Fingerprint); }

bool PGPKeyBundle::MatchesKey(const openpgp::Key& key) const {
  return key.Entity != nullptr && key.Entity->PrimaryKey != nullptr &&
         key.Entity->PrimaryKey->Fingerprint == Entity->PrimaryKey->Fingerprint;
}

bool PGPKeyBundle::SamePrimaryAs(const PGPKeyBundle& other) const {
  return Entity->PrimaryKey->Fingerprint == other.Entity->PrimaryKey->Fingerprint;
}

oxbeam1::BinaryKID PGPKeyBundle::GetBinaryKID() const {
  streams::BufferWriter packet;
  // A key the library cannot write has no KID; it shows as the empty one.
  if (Entity->PrimaryKey->Serialize(packet)) return oxbeam1::BinaryKID();
  const base::Bytes& bytes = packet.bytes();
  const size_t drop = bytes.size() < kLongKeyPacket ? kShortKeyDrop : kLongKeyDrop;
  if (bytes.size() < drop) return oxbeam1::BinaryKID();
  const base::Bytes digest =
      hashes::Digest(hashes::Kind::kSHA256, std::span<const uint8_t>(bytes.data() + drop, bytes.size() - drop));
  base::Bytes kid = base::Bytes::Empty();
  kid.push_back(0x01);
  kid.push_back(static_cast<uint8_t>(Entity->PrimaryKey->PubKeyAlgo));
  kid.insert(kid.end(), digest.begin(), digest.end());
  kid.push_back(0x0a);
  return oxbeam1::BinaryKID(kid);
}

oxbeam1::KID PGPKeyBundle::GetKID() const { return GetBinaryKID().ToKID(); }

AlgoType PGPKeyBundle::GetAlgoType() const { return static_cast<AlgoType>(Entity->PrimaryKey->PubKeyAlgo); }

base::Error PGPKeyBundle::SerializePrivate(streams::Writer& w) const {
  packet::Config config;
  config.ReuseSignaturesOnSerialize = !Generated;
  return Entity->SerializePrivate(w, &config);
}

base::Error PGPKeyBundle::EncodeToStream(streams::Writer& w, bool is_private) const {
  const std::string type = base::Format("PGP %s KEY BLOCK", is_private ? "PRIVATE" : "PUBLIC");
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<streams::WriteCloser> enc, armor::Encode(w, type, PGPArmorHeaders()));
  TARN_RETURN_IF_ERROR(is_private ? SerializePrivate(*enc) : Entity->Serialize(*enc));
  return enc->Close();
}

base::Result<std::string> PGPKeyBundle::EncodeArmored() const {
  if (!ArmoredPublicKey.empty()) return ArmoredPublicKey;
  streams::BufferWriter buf;
  TARN_RETURN_IF_ERROR(EncodeToStream(buf, false));
  ArmoredPublicKey = std::string(buf.bytes().begin(), buf.bytes().end());
  return ArmoredPublicKey;
}

std::string PGPKeyBundle::Encode() const {
  base::Result<std::string> text = EncodeArmored();
  return text.ok() ? *text : std::string();
}

base::Result<std::string> PGPKeyBundle::FullHash() const {
  TARN_ASSIGN_OR_RETURN(std::string text, EncodeArmored());
  return oxbeam1::HexEncode(hashes::Digest(hashes::Kind::kSHA256, base::AsBytes(TrimSpace(text))));
}

std::shared_ptr<PGPKeyBundle> PGPKeyBundle::StripRevocations() const {
  std::shared_ptr<PGPKeyBundle> copy;
  if (!ArmoredPublicKey.empty()) copy = ReadOneKeyFromString(ArmoredPublicKey).bundle;
  if (copy == nullptr) copy = std::make_shared<PGPKeyBundle>(std::make_shared<openpgp::Entity>(*Entity));
  copy->Entity->Revocations.clear();
  std::vector<openpgp::Subkey> kept;
  for (const openpgp::Subkey& s : copy->Entity->Subkeys) {
    if (s.Sig != nullptr && s.Sig->SigType == packet::SigTypeSubkeyBinding) kept.push_back(s);
  }
  copy->Entity->Subkeys = std::move(kept);
  return copy;
}

base::Error PGPKeyBundle::StoreToLocalDb(const GlobalContext& g) const {
  TARN_ASSIGN_OR_RETURN(std::string text, EncodeArmored());
  const oxbeam1::KID kid = GetKID();
  g.GetLog()->Debug("| Storing Key (kid=%s) to Local DB", kid.String());
  return g.GetLocalDb()->Put(DbKey{ObjTypePGPKey, kid.String()}, {}, jsonw::Wrapper::NewString(text));
}

openpgp::EntityList PGPKeyBundle::AsList() const {
  openpgp::EntityList list;
  list.entities.push_back(Entity);
  return list;
}

std::vector<openpgp::Key> PGPKeyBundle::KeysById(uint64_t id, const openpgp::Fingerprint* fp) const {
  return AsList().KeysById(id, fp);
}

std::vector<openpgp::Key> PGPKeyBundle::KeysByIdUsage(uint64_t id, const openpgp::Fingerprint* fp,
                                                      uint8_t required_usage) const {
  return AsList().KeysByIdUsage(id, fp, required_usage);
}

std::vector<openpgp::Key> PGPKeyBundle::DecryptionKeys() const { return AsList().DecryptionKeys(); }

}  // namespace libob
