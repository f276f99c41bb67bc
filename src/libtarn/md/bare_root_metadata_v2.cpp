/*
 * Keeps a record that carries its own key bundles: writer generations in WriterMetadata.WKeys and
 * reader generations in RKeys, with generation g at index g - 1 of both lists. That is why the
 * ExtraMetadata arguments go unused. A private folder starts with no generation; AddKeyGeneration
 * appends one, and UpdateKeyBundles, PromoteReaders and RevokeRemovedDevices then work through all
 * that exist. A public folder has a plain Writers list instead. Signing comes after the last
 * change to the writer part, because IsValidAndSigned encodes that part again and verifies the
 * result.
 */
#include "libtarn/md/bare_root_metadata_v2.h"

#include <algorithm>

#include "base/fatal.h"
#include "base/format.h"
#include "libtarn/errors/errors.h"
#include "libtarn/md/bare_root_metadata_v3.h"
#include "libtarn/md/md_checks.h"
#include "protocol/oxbeam1/public_uid.h"
#include "tarncodec/helpers.h"

namespace libtarn {

namespace {

// Takes every user in the map, even one whose device map is empty, so a user left without devices
// still counts as a member of the folder's handle.
std::vector<oxbeam1::UserOrTeamID> UsersOf(const UserDeviceKeyInfoMapV2& keys) {
  std::vector<oxbeam1::UserOrTeamID> users;
  for (const auto& [uid, devices] : keys) users.push_back(uid.AsUserOrTeam());
  return users;
}

bool IsZero(const tarncrypto::TLFCryptKey& key) { return key == tarncrypto::TLFCryptKey(); }

}  // namespace

// A private folder's writers and readers are not stored here, because MakeBareTlfHandle later
// derives them from the key maps. Only a public folder copies the handle's writer list. Unresolved
// users are kept for both, since they have no keys to be found by.
base::Result<std::unique_ptr<BareRootMetadataV2>> MakeInitialBareRootMetadataV2(const tlf::ID& tlfID,
                                                                               const tlf::Handle& h) {
  TARN_RETURN_IF_ERROR(md_internal::checkHandleType(tlfID, h));
  auto md = std::make_unique<BareRootMetadataV2>();
  if (tlfID.Type() == tlf::Type::Private) {
    // Reserving only sets memory aside. Both lists stay empty, so MakeBareTlfHandle returns an
    // error for the private folder until AddKeyGeneration has run.
    md->WriterMetadata.WKeys.reserve(1);
    md->RKeys.reserve(1);
  } else {
    md->WriterMetadata.Writers = h.Writers;
  }
  if (!h.UnresolvedWriters.empty()) md->WriterMetadata.Extra.UnresolvedWriters = h.UnresolvedWriters;
  if (!h.UnresolvedReaders.empty()) md->UnresolvedReaders = h.UnresolvedReaders;
  md->WriterMetadata.ID = tlfID;
  md->Revision = tarnmd::Revision(1);
  return md;
}

// The version is worked out from the content and not stored. Setting one unresolved reader on a
// plain record turns PreExtra into InitialExtra, and emptying the list turns it back if no other
// extra is present.
MetadataVer BareRootMetadataV2::Version() const {
  if (!WriterMetadata.Extra.UnresolvedWriters.empty() || !UnresolvedReaders.empty() || ConflictInfo ||
      FinalizedInfo) {
    return MetadataVer::InitialExtra;
  }
  return MetadataVer::PreExtra;
}

base::Error BareRootMetadataV2::checkPrivate(const char* op) const {
  if (TlfID().Type() != tlf::Type::Private) return InvalidNonPrivateTLFOperation(TlfID(), op, Version());
  return {};
}

// Generations count from 1. With two of them, keyGen 2 gives index 1, keyGen 3 gives a
// NewKeyGenerationError, and 0 or a negative number gives an InvalidKeyGenerationError. Both lists
// are checked because the same index is used in each. The returned pointers refer into those
// lists, so don't hold them while a generation is added or removed.
base::Result<BareRootMetadataV2::bundles> BareRootMetadataV2::getTLFKeyBundles(KeyGen keyGen) const {
  TARN_RETURN_IF_ERROR(checkPrivate("getTLFKeyBundles"));
  if (keyGen < 1) return InvalidKeyGenerationError(TlfID(), keyGen);
  const size_t i = static_cast<size_t>(keyGen - 1);
  if (i >= WriterMetadata.WKeys.size() || i >= RKeys.size()) return NewKeyGenerationError(TlfID(), keyGen);
  // The caller that changes the bundles holds the record mutably.
  auto* self = const_cast<BareRootMetadataV2*>(this);
  return bundles{&self->WriterMetadata.WKeys[i], &self->RKeys[i]};
}

base::Error BareRootMetadataV2::CheckValidSuccessor(const tarnmd::ID& currID, const BareRootMetadata& next) const {
  return md_internal::checkValidSuccessor(*this, currID, next, false);
}

// Reads the newest generation, which is the last bundle. A record without bundles, as a public
// folder's is, gets an error and not an empty key.
base::Result<tarncrypto::TLFPublicKey> BareRootMetadataV2::GetCurrentTLFPublicKey(const ExtraMetadata*) const {
  if (WriterMetadata.WKeys.empty()) return base::NewError("No key generations in GetCurrentTLFPublicKey");
  return WriterMetadata.WKeys.back().TLFPublicKey;
}

// Fails for every generation, since this format does not keep older keys encrypted under newer
// ones. A device gets an older key from its own entry in that generation, through
// GetTLFCryptKeyParams.
base::Result<tarncrypto::TLFCryptKey> BareRootMetadataV2::GetHistoricTLFCryptKey(const CryptoCommon&, KeyGen,
                                                                                 const tarncrypto::TLFCryptKey&,
                                                                                 const ExtraMetadata*) const {
  return base::NewError("TLF crypt key not symmetrically encrypted");
}

// Looks for the user among the writers first, then among the readers. A user or device without an
// entry is not an error: the result is then a default TLFCryptKeyParams, without the true that
// ends a successful one, and callers have to tell the two apart.
base::Result<TLFCryptKeyParams> BareRootMetadataV2::GetTLFCryptKeyParams(KeyGen keyGen, const oxbeam1::UID& user,
                                                                        const tarncrypto::CryptPublicKey& key,
                                                                        const ExtraMetadata*) const {
  TARN_ASSIGN_OR_RETURN(bundles b, getTLFKeyBundles(keyGen));
  const DeviceKeyInfoMapV2* devices = nullptr;
  // An empty device map counts as no entry, so a user listed among the writers without devices is
  // still looked up among the readers.
  if (auto w = b.wkb->WKeys.find(user); w != b.wkb->WKeys.end() && !w->second.empty()) {
    devices = &w->second;
  } else if (auto r = b.rkb->RKeys.find(user); r != b.rkb->RKeys.end() && !r->second.empty()) {
    devices = &r->second;
  } else {
    return TLFCryptKeyParams{};
  }
  auto entry = devices->find(key.KID());
  if (entry == devices->end()) return TLFCryptKeyParams{};
  // Both bundles are passed because the ephemeral public key may be in either: updateKeyGeneration
  // appends it to the writer bundle, updateKeyGenerationForReaderRekey to the reader bundle.
  TARN_ASSIGN_OR_RETURN(ePubKeyInfoV2 ePub, getEphemeralPublicKeyInfoV2(entry->second, *b.wkb, *b.rkb));
  return TLFCryptKeyParams{ePub.key, entry->second.ClientHalf, entry->second.ServerHalfID, true};
}

std::vector<oxbeam1::SocialAssertion> BareRootMetadataV2::GetUnresolvedParticipants() const {
  const auto& writers = WriterMetadata.Extra.UnresolvedWriters;
  std::vector<oxbeam1::SocialAssertion> all(writers.begin(), writers.end());
  all.insert(all.end(), UnresolvedReaders.begin(), UnresolvedReaders.end());
  return all;
}

// Reports the devices of the newest generation only. AddKeyGeneration compares its arguments with
// the same sets.
base::Result<UserDevicePublicKeysPair> BareRootMetadataV2::GetUserDevicePublicKeys(const ExtraMetadata*) const {
  TARN_RETURN_IF_ERROR(checkPrivate("GetUserDevicePublicKeys"));
  if (WriterMetadata.WKeys.empty() || RKeys.empty()) {
    return base::NewError("GetUserDevicePublicKeys called with no key generations (V2)");
  }
  return UserDevicePublicKeysPair{WriterMetadata.WKeys.back().WKeys.toPublicKeys(),
                                  RKeys.back().RKeys.toPublicKeys()};
}

base::Error BareRootMetadataV2::IsLastModifiedBy(const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key) const {
  return md_internal::checkLastModifiedBy(*this, uid, key, &WriterMetadataSigInfo.VerifyingKey, false);
}

// Only a private folder looks at the device key. In a public folder every user is a reader,
// whatever device is given.
base::Result<bool> BareRootMetadataV2::IsReader(const base::Context&, const oxbeam1::UID& user,
                                                const tarncrypto::CryptPublicKey& deviceKey, TeamMembershipChecker&,
                                                const ExtraMetadata*) const {
  switch (TlfID().Type()) {
    case tlf::Type::Private: return RKeys.IsReader(user, deviceKey);
    case tlf::Type::Public: return true;
    case tlf::Type::SingleTeam: return false;
    default: base::Fatal(base::Format("Unexpected TLF type: %s", TlfID().Type()));
  }
}

base::Result<bool> BareRootMetadataV2::IsWriter(const base::Context&, const oxbeam1::UID& user,
                                                const tarncrypto::CryptPublicKey& deviceKey,
                                                const tarncrypto::VerifyingKey&, TeamMembershipChecker&,
                                                const ExtraMetadata*) const {
  // A private folder keeps its writers as keys of the newest bundles, so membership there also
  // depends on the device. The Writers list searched below names users only, so the device key
  // plays no part in it.
  if (TlfID().Type() == tlf::Type::Private) return WriterMetadata.WKeys.IsWriter(user, deviceKey);
  const oxbeam1::UserOrTeamID id = user.AsUserOrTeam();
  return std::find(WriterMetadata.Writers.begin(), WriterMetadata.Writers.end(), id) != WriterMetadata.Writers.end();
}

// Checks the structure first and the signature last. The handle is rebuilt from the record itself,
// so a private record without a key generation already fails at that step. The signature covers
// the writer part alone; RKeys and Flags lie outside it, which lets a reader add keys for its own
// devices without a new writer signature.
base::Error BareRootMetadataV2::IsValidAndSigned(const base::Context&, const tarncodec::Codec& codec,
                                                 const CryptoCommon&, TeamMembershipChecker&, const ExtraMetadata*,
                                                 const tarncrypto::VerifyingKey&) const {
  if (WriterMetadataSigInfo.IsNil()) return base::NewError("Missing WriterMetadata signature");
  TARN_RETURN_IF_ERROR(md_internal::checkRevisionDataAndBranch(*this, false));
  TARN_ASSIGN_OR_RETURN(tlf::Handle h, MakeBareTlfHandle(nullptr));
  TARN_RETURN_IF_ERROR(md_internal::checkModifiersByHandle(*this, h, false));
  TARN_ASSIGN_OR_RETURN(base::Bytes writerPart, GetSerializedWriterMetadata(codec));
  if (base::Error err = tarncrypto::Verify(writerPart.span(), WriterMetadataSigInfo)) {
    return base::Errorf("Could not verify writer metadata: %v", err);
  }
  return {};
}

// Accepts a record in which the writer part and its signature are unchanged and the reader changes
// are confined to the given user. A rule that isn't met yields false; an error means that a
// comparison itself failed.
base::Result<bool> BareRootMetadataV2::IsValidRekeyRequest(const tarncodec::Codec& codec,
                                                           const BareRootMetadata& prev, const oxbeam1::UID& user,
                                                           const ExtraMetadata*, const ExtraMetadata*) const {
  // The cast gives null when the previous record has another format, and the answer is then false.
  const auto* prevV2 = dynamic_cast<const BareRootMetadataV2*>(&prev);
  if (!IsWriterMetadataCopiedSet() || prevV2 == nullptr) return false;
  TARN_ASSIGN_OR_RETURN(bool sameWriter, tarncodec::Equal(codec, WriterMetadata, prevV2->WriterMetadata));
  if (!sameWriter || !WriterMetadataSigInfo.Equals(prevV2->WriterMetadataSigInfo)) return false;
  if (RKeys.size() != prevV2->RKeys.size()) return false;
  for (size_t g = 0; g < RKeys.size(); ++g) {
    const TLFReaderKeyBundleV2& before = prevV2->RKeys[g];
    const TLFReaderKeyBundleV2& after = RKeys[g];
    if (before.RKeys.size() != after.RKeys.size()) return false;
    for (const auto& [uid, devices] : after.RKeys) {
      // The requesting user's devices may differ, which is the purpose of the request. The entries
      // of other users must match exactly.
      if (uid == user) continue;
      auto old = before.RKeys.find(uid);
      if (old == before.RKeys.end()) return false;
      TARN_ASSIGN_OR_RETURN(bool same, tarncodec::Equal(codec, devices, old->second));
      if (!same) return false;
    }
    // A reader may add its own ephemeral key, never change the others.
    const auto& oldKeys = before.TLFReaderEphemeralPublicKeys;
    const auto& newKeys = after.TLFReaderEphemeralPublicKeys;
    // The old list must be a prefix of the new one, because device entries refer to these keys by
    // position: [k1] to [k1, k2] passes, [k1] to [k2, k1] does not. The size test has to come
    // first, since this form of std::equal reads as many new keys as there are old ones.
    if (oldKeys.size() > newKeys.size() || !std::equal(oldKeys.begin(), oldKeys.end(), newKeys.begin())) {
      return false;
    }
  }
  return true;
}

// Covers every generation, as a new device needs an entry in each one to read older data. With
// latest 3 the result is {1, 4}, ending one past the last generation; with no generation, or a
// public folder's -1, it is the default range.
KeyGenRange BareRootMetadataV2::KeyGenerationsToUpdate() const {
  const KeyGen latest = LatestKeyGeneration();
  if (latest < 1) return {};
  return {1, latest + 1};
}

KeyGen BareRootMetadataV2::LatestKeyGeneration() const {
  return TlfID().Type() == tlf::Type::Public ? -1 : WriterMetadata.WKeys.LatestKeyGeneration();
}

// Derives the members from the newest generation for a private folder and from the Writers list
// for a public one. Unresolved users and the extensions are added in both cases.
base::Result<tlf::Handle> BareRootMetadataV2::MakeBareTlfHandle(const ExtraMetadata*) const {
  std::vector<oxbeam1::UserOrTeamID> writers, readers;
  switch (TlfID().Type()) {
    case tlf::Type::Private: {
      if (WriterMetadata.WKeys.empty()) return base::NewError("No writer key generations; need rekey?");
      if (RKeys.empty()) return base::NewError("No reader key generations; need rekey?");
      const UserDeviceKeyInfoMapV2& wkeys = WriterMetadata.WKeys.back().WKeys;
      writers = UsersOf(wkeys);
      for (const auto& [uid, devices] : RKeys.back().RKeys) {
        // A user present in both maps is listed as a writer only: writers {A, B} and readers {B,
        // C} give the readers [C]. The public UID is left out, because it stands for everyone and
        // belongs in public handles.
        if (wkeys.count(uid) == 0 && uid != oxbeam1::PublicUID()) readers.push_back(uid.AsUserOrTeam());
      }
      break;
    }
    case tlf::Type::Public:
      writers.assign(WriterMetadata.Writers.begin(), WriterMetadata.Writers.end());
      readers.push_back(oxbeam1::PublicUID().AsUserOrTeam());
      break;
    default:
      return base::NewError("BareRootMetadataV2 doesn't support team TLFs");
  }
  TARN_ASSIGN_OR_RETURN(tlf::Handle h, tlf::MakeHandle(writers, readers, WriterMetadata.Extra.UnresolvedWriters,
                                                       UnresolvedReaders, TlfHandleExtensions()));
  // The handle's type follows from its members, so this catches a record whose folder ID says one
  // type while its members say another.
  TARN_RETURN_IF_ERROR(md_internal::checkHandleType(TlfID(), h));
  return h;
}

// Moves to the V3 format only when the caller can both read and write, since the conversion needs
// the folder's keys and a new writer signature. Any other caller stays on this format, whatever
// latestMDVer is, and keeps the old writer signature, which IsValidRekeyRequest requires to be
// unchanged.
base::Result<BareSuccessor> BareRootMetadataV2::MakeSuccessorCopy(const tarncodec::Codec& codec,
                                                                  const CryptoCommon& crypto, const ExtraMetadata*,
                                                                  MetadataVer latestMDVer,
                                                                  const keyGetterFunc& getKeys,
                                                                  bool isReadableAndWriter) const {
  if (isReadableAndWriter && latestMDVer >= MetadataVer::SegregatedKeyBundles) {
    return makeSuccessorCopyV3(codec, crypto, getKeys);
  }
  BareSuccessor next;
  TARN_ASSIGN_OR_RETURN(next.md, DeepCopy(codec));
  // The new writer signs the writer part again.
  if (isReadableAndWriter) static_cast<BareRootMetadataV2&>(*next.md).WriterMetadataSigInfo = {};
  return next;
}

// Copies the fields across and moves the key bundles out of the record into next.extra, leaving
// only their IDs in it. The previous root, the last modifying writer, the private metadata and the
// writer signature are not carried over.
base::Result<BareSuccessor> BareRootMetadataV2::makeSuccessorCopyV3(const tarncodec::Codec& codec,
                                                                    const CryptoCommon& crypto,
                                                                    const keyGetterFunc& getKeys) const {
  auto md = std::make_unique<BareRootMetadataV3>();
  WriterMetadataV3& w = md->WriterMetadata;
  w.Writers = WriterMetadata.Writers;
  w.UnresolvedWriters = WriterMetadata.Extra.UnresolvedWriters;
  w.ID = WriterMetadata.ID;
  w.BID = WriterMetadata.BID;
  w.WFlags = WriterMetadata.WFlags;
  w.DiskUsage = WriterMetadata.DiskUsage;
  w.MDDiskUsage = WriterMetadata.MDDiskUsage;
  w.RefBytes = WriterMetadata.RefBytes;
  w.UnrefBytes = WriterMetadata.UnrefBytes;
  w.MDRefBytes = WriterMetadata.MDRefBytes;
  BareSuccessor next;
  if (TlfID().Type() == tlf::Type::Public) {
    // A public folder has no bundles to convert, so the bundle IDs stay at their defaults and
    // next.extra stays empty. The -1 is what LatestKeyGeneration returns for such a folder in this
    // format.
    w.LatestKeyGen = -1;
  } else {
    w.LatestKeyGen = WriterMetadata.WKeys.LatestKeyGeneration();
    // The writer side goes first, because the reader conversion needs the latestV2 it produces.
    // Both IDs are computed before the bundles are moved into the extra metadata below.
    TARN_ASSIGN_OR_RETURN(writerKeyBundleConversion wkb,
                          WriterMetadata.WKeys.ToTLFWriterKeyBundleV3(codec, crypto, getKeys));
    TARN_ASSIGN_OR_RETURN(w.WKeyBundleID, MakeTLFWriterKeyBundleID(crypto, wkb.v3));
    TARN_ASSIGN_OR_RETURN(TLFReaderKeyBundleV3 rkb, RKeys.ToTLFReaderKeyBundleV3(codec, wkb.latestV2));
    TARN_ASSIGN_OR_RETURN(md->RKeyBundleID, MakeTLFReaderKeyBundleID(crypto, rkb));
    next.extra = std::make_shared<ExtraMetadataV3>(std::move(wkb.v3), std::move(rkb), true, true);
  }
  md->LastModifyingUser = LastModifyingUser;
  md->Flags = Flags;
  md->Revision = Revision;
  md->UnresolvedReaders = UnresolvedReaders;
  md->ConflictInfo = ConflictInfo;
  // A finalized record gets no successor. Returning here drops the new record, and this one is
  // unchanged.
  if (FinalizedInfo) return base::NewError("Non-nil finalized info");
  next.md = std::move(md);
  return next;
}

// Adds entries for the given devices to one generation, for writers and readers alike, all made
// with the same ephemeral key pair. An empty writer set is refused, since that case belongs to
// updateKeyGenerationForReaderRekey.
base::Result<UserDeviceKeyServerHalves> BareRootMetadataV2::updateKeyGeneration(
    const CryptoCommon& crypto, KeyGen keyGen, const UserDevicePublicKeys& updatedWriterKeys,
    const UserDevicePublicKeys& updatedReaderKeys, const tarncrypto::TLFEphemeralPublicKey& ePubKey,
    const tarncrypto::TLFEphemeralPrivateKey& ePrivKey, const tarncrypto::TLFCryptKey& tlfCryptKey) {
  if (updatedWriterKeys.empty()) return base::NewError("updatedWriterKeys unexpectedly empty");
  TARN_ASSIGN_OR_RETURN(bundles b, getTLFKeyBundles(keyGen));
  // Writers and the readers keyed with them share this index of the writer list.
  const int64_t index = static_cast<int64_t>(b.wkb->TLFEphemeralPublicKeys.size());
  TARN_ASSIGN_OR_RETURN(UserDeviceKeyServerHalves writerHalves,
                        b.wkb->WKeys.fillInUserInfos(crypto, index, updatedWriterKeys, ePrivKey, tlfCryptKey));
  TARN_ASSIGN_OR_RETURN(UserDeviceKeyServerHalves readerHalves,
                        b.rkb->RKeys.fillInUserInfos(crypto, index, updatedReaderKeys, ePrivKey, tlfCryptKey));
  TARN_ASSIGN_OR_RETURN(UserDeviceKeyServerHalves halves, writerHalves.mergeUsers(readerHalves));
  // The key lands at the position the entries were given: with two keys in the list the index is
  // 2, and the push fills slot 2. It is appended only if some device got an entry, otherwise
  // nothing would refer to it.
  if (!halves.empty()) b.wkb->TLFEphemeralPublicKeys.push_back(ePubKey);
  return halves;
}

// Lets a single reader add its own devices. It touches the reader bundle only, so the writer part
// and its signature remain as they were.
base::Result<UserDeviceKeyServerHalves> BareRootMetadataV2::updateKeyGenerationForReaderRekey(
    const CryptoCommon& crypto, KeyGen keyGen, const UserDevicePublicKeys& updatedReaderKeys,
    const tarncrypto::TLFEphemeralPublicKey& ePubKey, const tarncrypto::TLFEphemeralPrivateKey& ePrivKey,
    const tarncrypto::TLFCryptKey& tlfCryptKey) {
  if (updatedReaderKeys.size() != 1) {
    return base::Errorf("Expected updatedReaderKeys to have only one entry, got %d", updatedReaderKeys.size());
  }
  TARN_ASSIGN_OR_RETURN(bundles b, getTLFKeyBundles(keyGen));
  // The complement of the position the key will take in the reader list.
  const int64_t index = ~static_cast<int64_t>(b.rkb->TLFReaderEphemeralPublicKeys.size());
  TARN_ASSIGN_OR_RETURN(UserDeviceKeyServerHalves halves,
                        b.rkb->RKeys.fillInUserInfos(crypto, index, updatedReaderKeys, ePrivKey, tlfCryptKey));
  if (!halves.empty()) b.rkb->TLFReaderEphemeralPublicKeys.push_back(ePubKey);
  return halves;
}

base::Result<KeyGenerationAdded> BareRootMetadataV2::AddKeyGeneration(
    const tarncodec::Codec&, const CryptoCommon& crypto, ExtraMetadata*,
    const UserDevicePublicKeys& updatedWriterKeys, const UserDevicePublicKeys& updatedReaderKeys,
    const tarncrypto::TLFEphemeralPublicKey& ePubKey, const tarncrypto::TLFEphemeralPrivateKey& ePrivKey,
    const tarncrypto::TLFPublicKey& pubKey, const tarncrypto::TLFCryptKey& currCryptKey,
    const tarncrypto::TLFCryptKey& nextCryptKey) {
  TARN_RETURN_IF_ERROR(checkPrivate("AddKeyGeneration"));
  if (updatedWriterKeys.empty()) return base::NewError("updatedWriterKeys unexpectedly empty");
  // This format does not link a new generation's key to the one before, so there is no use for a
  // current key and passing one is an error.
  if (!IsZero(currCryptKey)) return base::NewError("currCryptKey unexpectedly non-zero");
  TLFWriterKeyGenerationsV2& wkeys = WriterMetadata.WKeys;
  if (wkeys.size() != RKeys.size()) {
    return base::Errorf("Have %d writer key gens, but %d reader key gens", wkeys.size(), RKeys.size());
  }
  // A new generation has to start with exactly the devices of the newest one, so added or revoked
  // devices must first go through UpdateKeyBundles or RevokeRemovedDevices. The first generation
  // has nothing to be compared with.
  if (!wkeys.empty()) {
    UserDevicePublicKeys existingWriterKeys = wkeys.back().WKeys.toPublicKeys();
    if (!existingWriterKeys.Equals(updatedWriterKeys)) {
      return base::Errorf("existingWriterKeys=%+v != updatedWriterKeys=%+v", existingWriterKeys, updatedWriterKeys);
    }
    UserDevicePublicKeys existingReaderKeys = RKeys.back().RKeys.toPublicKeys();
    if (!existingReaderKeys.Equals(updatedReaderKeys)) {
      return base::Errorf("existingReaderKeys=%+v != updatedReaderKeys=%+v", existingReaderKeys, updatedReaderKeys);
    }
  }
  TLFWriterKeyBundleV2 wkb;
  wkb.TLFPublicKey = pubKey;
  // Both bundles are appended before they are filled, because updateKeyGeneration finds them by
  // number and LatestKeyGeneration has to count the new one already.
  wkeys.push_back(std::move(wkb));
  RKeys.emplace_back();
  base::Result<UserDeviceKeyServerHalves> halves =
      updateKeyGeneration(crypto, wkeys.LatestKeyGeneration(), updatedWriterKeys, updatedReaderKeys, ePubKey,
                          ePrivKey, nextCryptKey);
  if (!halves.ok()) {
    // A failure leaves the record as it was.
    wkeys.pop_back();
    RKeys.pop_back();
    return halves.error();
  }
  return KeyGenerationAdded{nullptr, std::move(halves).value()};
}

base::Error BareRootMetadataV2::PromoteReaders(const std::set<oxbeam1::UID>& readersToPromote, ExtraMetadata*) {
  TARN_RETURN_IF_ERROR(checkPrivate("PromoteReaders"));
  // The loops below use one index for both lists, so the lists must be equally long.
  if (WriterMetadata.WKeys.size() != RKeys.size()) {
    return base::Errorf("Have %d writer key gens, but %d reader key gens", WriterMetadata.WKeys.size(),
                        RKeys.size());
  }
  // Every reader is checked in every generation before any moves, so a
  // failure changes nothing.
  for (size_t g = 0; g < RKeys.size(); ++g) {
    for (const auto& reader : readersToPromote) {
      if (RKeys[g].RKeys.count(reader) == 0) return base::Errorf("Could not find %s in key gen %d", reader, g + 1);
    }
  }
  for (size_t g = 0; g < RKeys.size(); ++g) {
    for (const auto& reader : readersToPromote) {
      // The whole device map moves, with the ephemeral key positions its entries hold. The reader
      // bundle's ephemeral keys stay behind, so a promoted writer may still refer to that list. If
      // the user already has a writer entry, the moved one replaces it.
      auto node = RKeys[g].RKeys.extract(reader);
      WriterMetadata.WKeys[g].WKeys[reader] = std::move(node.mapped());
    }
  }
  return {};
}

// Removes devices that are missing from the updated sets in every generation, writers and readers
// separately, and returns both removals merged by user.
base::Result<ServerHalfRemovalInfo> BareRootMetadataV2::RevokeRemovedDevices(
    const UserDevicePublicKeys& updatedWriterKeys, const UserDevicePublicKeys& updatedReaderKeys, ExtraMetadata*) {
  TARN_RETURN_IF_ERROR(checkPrivate("RevokeRemovedDevices"));
  auto revoke = [](auto& generations, auto keysOf,
                   const UserDevicePublicKeys& updated) -> base::Result<ServerHalfRemovalInfo> {
    ServerHalfRemovalInfo total;
    // The first generation's removal becomes the total and later ones are added to it. Without any
    // generation the total stays empty.
    for (size_t g = 0; g < generations.size(); ++g) {
      ServerHalfRemovalInfo removal = keysOf(generations[g]).removeDevicesNotIn(updated);
      if (g == 0) {
        total = std::move(removal);
      } else {
        TARN_RETURN_IF_ERROR(total.addGeneration(removal));
      }
    }
    return total;
  };
  // The lambdas return auto& so that devices are removed from the stored map; a plain auto would
  // return a copy and leave the record unchanged.
  TARN_ASSIGN_OR_RETURN(ServerHalfRemovalInfo writerRemoval,
                        revoke(WriterMetadata.WKeys, [](TLFWriterKeyBundleV2& b) -> auto& { return b.WKeys; },
                               updatedWriterKeys));
  TARN_ASSIGN_OR_RETURN(ServerHalfRemovalInfo readerRemoval,
                        revoke(RKeys, [](TLFReaderKeyBundleV2& b) -> auto& { return b.RKeys; }, updatedReaderKeys));
  return writerRemoval.mergeUsers(readerRemoval);
}

void BareRootMetadataV2::SetLatestKeyGenerationForTeamTLF(KeyGen) {
  base::Fatal("BareRootMetadataV2 doesn't support team TLFs");
}

// Replaces the whole list. It belongs to the signed writer part and can change what Version()
// returns, so it has to be set before signing.
void BareRootMetadataV2::SetUnresolvedWriters(std::vector<oxbeam1::SocialAssertion> writers) {
  WriterMetadata.Extra.UnresolvedWriters = base::List<oxbeam1::SocialAssertion>(std::move(writers));
}

// Signs the same encoding that IsValidAndSigned recomputes. The signature is stored beside
// WriterMetadata and not inside it, so storing it doesn't alter the signed bytes.
base::Error BareRootMetadataV2::SignWriterMetadataInternally(const base::Context& ctx, const tarncodec::Codec& codec,
                                                             tarncrypto::Signer& signer) {
  TARN_ASSIGN_OR_RETURN(base::Bytes writerPart, GetSerializedWriterMetadata(codec));
  TARN_ASSIGN_OR_RETURN(WriterMetadataSigInfo, signer.Sign(ctx, writerPart.span()));
  return {};
}

// Expects one crypt key per existing generation, oldest first: with three generations,
// tlfCryptKeys[0] belongs to generation 1 and tlfCryptKeys[2] to generation 3. The returned server
// halves follow the same order, and a generation in which no device got an entry still has its
// own, empty element.
base::Result<std::vector<UserDeviceKeyServerHalves>> BareRootMetadataV2::UpdateKeyBundles(
    const CryptoCommon& crypto, ExtraMetadata*, const UserDevicePublicKeys& updatedWriterKeys,
    const UserDevicePublicKeys& updatedReaderKeys, const tarncrypto::TLFEphemeralPublicKey& ePubKey,
    const tarncrypto::TLFEphemeralPrivateKey& ePrivKey, const std::vector<tarncrypto::TLFCryptKey>& tlfCryptKeys) {
  TARN_RETURN_IF_ERROR(checkPrivate("UpdateKeyBundles"));
  const KeyGen latest = LatestKeyGeneration();
  if (static_cast<KeyGen>(tlfCryptKeys.size()) != latest) {
    return base::Errorf("(MDv2) Expected %d TLF crypt keys, got %d", latest, tlfCryptKeys.size());
  }
  std::vector<UserDeviceKeyServerHalves> all;
  for (KeyGen g = 1; g <= latest; ++g) {
    const tarncrypto::TLFCryptKey& key = tlfCryptKeys[static_cast<size_t>(g - 1)];
    // An empty writer set is the sign of a reader rekey, which must leave the writer part alone.
    // Either way the same ephemeral key pair serves all generations.
    base::Result<UserDeviceKeyServerHalves> halves =
        updatedWriterKeys.empty()
            ? updateKeyGenerationForReaderRekey(crypto, g, updatedReaderKeys, ePubKey, ePrivKey, key)
            : updateKeyGeneration(crypto, g, updatedWriterKeys, updatedReaderKeys, ePubKey, ePrivKey, key);
    if (!halves.ok()) return halves.error();
    all.push_back(std::move(halves).value());
  }
  return all;
}

}  // namespace libtarn
