/*
 * Turns packets and keys into secret key bundles, and the stored bytes of a bundle back into key
 * objects. Type steers the decoding: numbers that IsPGPAlgo accepts go to the OpenPGP reader, the
 * two NaCl types to their importers. GetPubKey decodes the public half on first use and keeps it
 * in pub_. The secret half reaches parseUnlocked once an unlock path has taken off the protection
 * named in Priv.Encryption. Both results are kept after the first success, so later changes to
 * Pub, Priv or Type do not alter them.
 */
#include "libob/skb/skb.h"

#include <variant>

#include "base/format.h"
#include "crypto/openpgp/keys.h"
#include "crypto/openpgp/packet/public_key.h"
#include "crypto/streams/streams.h"
#include "libob/errors/device_errors.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/key_errors.h"
#include "libob/lksec/lksec.h"
#include "libob/naclwrap/key_ids.h"
#include "libob/naclwrap/key_pairs.h"
#include "libob/pgp/key_bundle.h"
#include "libob/users/key_family.h"

namespace libob {

SecretKeyBundle::SecretKeyBundle(GlobalContext* g, SKBBody body)
    : Contextified(g), Priv(std::move(body.Priv)), Pub(std::move(body.Pub)), Type(body.Type) {}

// Zero is in the list, so a bundle whose Type was left at its default takes the PGP path. 20 is
// not: it falls through to ReadKey's default case and gives "Unknown key type: 20".
bool SecretKeyBundle::IsPGPAlgo(AlgoType type) {
  switch (type) {
    case 0:
    case 1:
    case 16:
    case 17:
    case 18:
    case 19:
    case 22:
      return true;
    default:
      return false;
  }
}

// The namespace qualifier is needed, as the member of the same name hides the free function inside
// the class.
base::Result<OxbeamPacket> SecretKeyBundle::ToPacket() const { return libob::ToPacket(Body()); }

base::Result<std::string> SecretKeyBundle::ArmoredEncode() const {
  TARN_ASSIGN_OR_RETURN(OxbeamPacket packet, ToPacket());
  return packet.ArmoredEncode();
}

base::Result<std::shared_ptr<GenericKey>> SecretKeyBundle::ReadKey() const {
  if (IsPGPAlgo(Type)) {
    ReadKeyResult read = ReadOneKeyFromBytes(Pub.span());
    // Warnings go out before the error check, so a failed read reports them too.
    read.warnings.Warn(G());
    if (read.err) return read.err;
    return std::shared_ptr<GenericKey>(read.bundle);
  }
  switch (Type) {
    case kKIDNaclEddsa: {
      // The empty second span stands for the secret part, so the pair made here can't sign.
      TARN_ASSIGN_OR_RETURN(NaclSigningKeyPair pair, ImportNaclSigningKeyPairFromBytes(Pub.span(), {}));
      return std::shared_ptr<GenericKey>(std::make_shared<NaclSigningKeyPair>(std::move(pair)));
    }
    case kKIDNaclDH: {
      TARN_ASSIGN_OR_RETURN(NaclDHKeyPair pair, ImportNaclDHKeyPairFromBytes(Pub.span(), {}));
      return std::shared_ptr<GenericKey>(std::make_shared<NaclDHKeyPair>(std::move(pair)));
    }
    default:
      return UnknownKeyTypeError(Type);
  }
}

// The lock is dropped while ReadKey runs, so two threads may both decode; the first to store wins
// and both get that object. A failure is not kept, and the next call decodes again.
base::Result<std::shared_ptr<GenericKey>> SecretKeyBundle::GetPubKey() {
  {
    std::lock_guard lock(mu_);
    if (pub_) return pub_;
  }
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<GenericKey> key, ReadKey());
  std::lock_guard lock(mu_);
  if (!pub_) pub_ = std::move(key);
  return pub_;
}

base::Result<std::string> SecretKeyBundle::VerboseDescription() {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<GenericKey> key, GetPubKey());
  // ReadKey passes on the PGP reader's bundle without a null check, so the check is made here.
  if (!key) return base::NewError("no key");
  return key->VerboseDescription();
}

base::Result<std::string> SecretKeyBundle::HumanDescription(const User* owner) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<GenericKey> key, GetPubKey());
  if (IsPGPAlgo(Type)) return pgpHumanDescription(key);
  return devHumandDescription(owner, *key);
}

base::Result<std::string> SecretKeyBundle::pgpHumanDescription(const std::shared_ptr<GenericKey>& key) const {
  const auto* pgp = dynamic_cast<const PGPKeyBundle*>(key.get());
  // A null key also ends here, since the cast of a null pointer is null.
  if (pgp == nullptr) return BadKeyError("not pgp key despite skb algo type");
  return pgp->HumanDescription();
}

base::Result<std::string> SecretKeyBundle::devHumandDescription(const User* owner, const GenericKey& key) const {
  // The device's name is in the owner's key family; without an owner there
  // is nothing to name the key by.
  const ComputedKeyFamily* family = owner != nullptr ? owner->GetComputedKeyFamily() : nullptr;
  if (family == nullptr) return base::NewError("no device description");
  TARN_ASSIGN_OR_RETURN(std::optional<Device> device, family->GetDeviceForKey(key.GetKID()));
  // An owner whose family lacks this key gets an error naming the key ID, unlike the two cases of
  // a missing name.
  if (!device) return NoDeviceError(base::Format("for key ID %s", key.GetKID().String()));
  if (!device->Description) return base::NewError("no device description");
  return base::Format("Device %q", *device->Description);
}

base::SecretBuffer SecretKeyBundle::RawUnlockedKey() const {
  std::lock_guard lock(mu_);
  return raw_;
}

void SecretKeyBundle::Dump() const {
  G().GetLog()->Debug("skb: {Priv:{Data:<%d bytes> Encryption:%d PassphraseGeneration:%d} Pub:%x Type:%d}, uid = %s\n",
                      Priv.Data.size(), Priv.Encryption, Priv.PassphraseGeneration, Pub, Type, GetUID().String());
}

void SecretKeyBundle::SetUID(const oxbeam1::UID& uid) {
  G().GetLog()->Debug("| Setting UID on SKB to %s", uid.String());
  std::lock_guard lock(mu_);
  uid_ = uid;
}

oxbeam1::UID SecretKeyBundle::GetUID() const {
  std::lock_guard lock(mu_);
  return uid_;
}

std::shared_ptr<GenericKey> SecretKeyBundle::decrypted() const {
  std::lock_guard lock(mu_);
  return decrypted_;
}

// A PGP secret is parsed from the unlocked bytes alone, while a NaCl pair is joined from Pub and
// the unlocked bytes.
base::Result<std::shared_ptr<GenericKey>> SecretKeyBundle::parseUnlocked(const base::SecretBuffer& unlocked) {
  std::shared_ptr<GenericKey> key;
  if (IsPGPAlgo(Type)) {
    ReadKeyResult read = ReadOneKeyFromBytes(unlocked.span());
    read.warnings.Warn(G());
    if (read.err) return read.err;
    key = read.bundle;
  } else if (Type == kKIDNaclEddsa) {
    TARN_ASSIGN_OR_RETURN(NaclSigningKeyPair pair, ImportNaclSigningKeyPairFromBytes(Pub.span(), unlocked.span()));
    key = std::make_shared<NaclSigningKeyPair>(std::move(pair));
  } else if (Type == kKIDNaclDH) {
    TARN_ASSIGN_OR_RETURN(NaclDHKeyPair pair, ImportNaclDHKeyPairFromBytes(Pub.span(), unlocked.span()));
    key = std::make_shared<NaclDHKeyPair>(std::move(pair));
  }
  if (!key) return BadKeyError("can't parse secret key after unlock");
  // This check comes before anything is stored, so a failed unlock leaves the bundle locked and
  // open to another try.
  TARN_RETURN_IF_ERROR(key->CheckSecretKey());
  std::lock_guard lock(mu_);
  // Both fields are set together under one lock, so raw_ holds the bytes decrypted_ was parsed
  // from. A thread that comes second drops its own key and returns the first.
  if (!decrypted_) {
    decrypted_ = key;
    raw_ = unlocked;
  }
  return decrypted_;
}

base::Result<std::shared_ptr<SecretKeyBundle>> ToSKB(const OxbeamPacket& packet, GlobalContext* g) {
  const auto* body = std::get_if<SKBBody>(&packet.Body);
  if (body == nullptr) return UnmarshalError("SKB");
  return std::make_shared<SecretKeyBundle>(g, *body);
}

base::Result<std::vector<std::shared_ptr<SecretKeyBundle>>> ToListOfSKBs(const OxbeamPackets& packets,
                                                                        GlobalContext* g) {
  std::vector<std::shared_ptr<SecretKeyBundle>> out;
  out.reserve(packets.size());
  for (const OxbeamPacket& packet : packets) {
    const auto* body = std::get_if<SKBBody>(&packet.Body);
    // One wrong body fails the whole list, and bundles already made are dropped.
    if (body == nullptr) {
      return base::Errorf("Bad SKB sequence; got packet of wrong type %s", BodyTypeName(packet.Body));
    }
    out.push_back(std::make_shared<SecretKeyBundle>(g, *body));
  }
  return out;
}

// The new bundle has no owner UID. The caller must call SetUID before unlocking it, or the unlock
// fails with "no uid set in skb".
base::Result<std::shared_ptr<SecretKeyBundle>> ToSKB(LKSec* lks, const GenericKey& key) {
  if (lks == nullptr) return base::NewError("nil lks");
  TARN_ASSIGN_OR_RETURN(ExportedKeys exported, key.ExportPublicAndPrivate());
  TARN_ASSIGN_OR_RETURN(base::Bytes sealed, lks->Encrypt(std::span<const uint8_t>(exported.RawPrivateKey)));
  auto skb = std::make_shared<SecretKeyBundle>(&lks->G());
  skb->Pub = std::move(exported.RawPublicKey);
  skb->Priv.Data = std::move(sealed);
  skb->Priv.Encryption = kSKBEncryptionLKSec;
  skb->Priv.PassphraseGeneration = lks->Generation();
  skb->Type = key.GetAlgoType();
  return skb;
}

base::Result<std::shared_ptr<SecretKeyBundle>> ToServerSKB(const PGPKeyBundle& key, GlobalContext& g,
                                                          std::shared_ptr<Morwick> morwick,
                                                          PassphraseGeneration gen) {
  auto skb = std::make_shared<SecretKeyBundle>(&g);
  streams::BufferWriter priv;
  TARN_RETURN_IF_ERROR(key.SerializePrivate(priv));
  // Encryption must match what is put in Data, because the unlock paths choose their method from
  // that field alone.
  if (morwick) {
    TARN_ASSIGN_OR_RETURN(skb->Priv.Data, morwick->Encrypt(priv.bytes().span()));
    skb->Priv.Encryption = kSKBEncryptionMorwick;
  } else {
    skb->Priv.Data = base::Bytes(priv.bytes());
    skb->Priv.Encryption = kSKBEncryptionNone;
  }
  skb->Priv.PassphraseGeneration = gen;
  streams::BufferWriter pub;
  TARN_RETURN_IF_ERROR(key.Entity->Serialize(pub));
  skb->Pub = base::Bytes(pub.bytes());
  // The primary key's algorithm number becomes Type, which later sends the bundle back to the
  // OpenPGP reader.
  skb->Type = static_cast<AlgoType>(key.Entity->PrimaryKey->PubKeyAlgo);
  return skb;
}

}  // namespace libob
