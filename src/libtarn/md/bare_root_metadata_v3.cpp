/*
 * Implements a folder record whose device keys sit outside it, in two bundles handed in alongside
 * as an ExtraMetadata. For private folders the methods read members and keys from those bundles,
 * while for other folder types they use the Writers list or ask a team checker, and refuse an
 * extra. AddKeyGeneration builds a fresh pair of bundles; UpdateKeyBundles, PromoteReaders and
 * RevokeRemovedDevices edit the pair they are given. FinalizeRekey has to run after such changes,
 * because it writes the bundle IDs into the record and IsValidAndSigned recomputes them and
 * refuses a mismatch.
 */
#include "libtarn/md/bare_root_metadata_v3.h"

#include <execinfo.h>

#include "base/fatal.h"
#include "base/format.h"
#include "base/type_name.h"
#include "libtarn/errors/errors.h"
#include "libtarn/md/md_checks.h"
#include "protocol/oxbeam1/public_uid.h"
#include "tarncodec/helpers.h"

namespace libtarn {

using md_internal::styled;

namespace {

// Counts the frames kept after the constructor's own frame is dropped, so the capture buffer is
// one larger: 21 captured, at most 20 stored.
constexpr int kMissingBundlesStackDepth = 20;

base::Error withStack(base::Error err) { return base::Wrap(err); }

// Reports the dynamic type for error texts. The null test must come first, since typeid on a
// dereferenced null pointer throws.
std::string TypeOf(const ExtraMetadata* extra) {
  return extra == nullptr ? "<nil>" : base::DemangledName(typeid(*extra));
}

// Compares with a default-constructed key. AddKeyGeneration uses this to tell whether a key was
// given at all.
bool IsZeroKey(const tarncrypto::TLFCryptKey& key) { return key == tarncrypto::TLFCryptKey(); }

// Looks at the map's keys only, so a user whose device map is empty still counts as a member.
std::vector<oxbeam1::UserOrTeamID> UsersOfV3(const UserDeviceKeyInfoMapV3& keys) {
  std::vector<oxbeam1::UserOrTeamID> users;
  for (const auto& [uid, devices] : keys) users.push_back(uid.AsUserOrTeam());
  return users;
}

}  // namespace

// Captures raw return addresses only. Turning them into text is left to Message, so an error that
// is never printed doesn't pay for symbol lookup.
missingKeyBundlesError::missingKeyBundlesError() {
  void* frames[kMissingBundlesStackDepth + 1];
  int n = backtrace(frames, kMissingBundlesStackDepth + 1);
  // Leave out this constructor itself.
  for (int i = 1; i < n; ++i) stack_.push_back(frames[i]);
}

std::string missingKeyBundlesError::Message() const {
  std::string text = "Missing key bundles: \n";
  // backtrace_symbols returns null when it can't allocate. The loop then prints "?" for a frame,
  // which keeps the line count equal to the stack depth.
  char** symbols = backtrace_symbols(stack_.data(), static_cast<int>(stack_.size()));
  for (size_t i = 0; i < stack_.size(); ++i) {
    text += symbols != nullptr ? symbols[i] : "?";
    text += "\n";
  }
  // The array and its strings are one malloc block, so a single free releases them, and the
  // strings must not be freed one by one. Freeing null does nothing.
  free(symbols);
  return text;
}

// Shared by DeepCopy and MakeSuccessorCopy, which differ only in keepFlags. With keepFlags false
// both flags come out false whatever they were; with true they carry over, so wkbNew=true,
// rkbNew=false stays that way. An error in either bundle copy returns before any object is built.
base::Result<std::shared_ptr<ExtraMetadata>> ExtraMetadataV3::copy(const tarncodec::Codec& codec,
                                                                   bool keepFlags) const {
  TARN_ASSIGN_OR_RETURN(TLFWriterKeyBundleV3 wkb, wkb_.DeepCopy(codec));
  TARN_ASSIGN_OR_RETURN(TLFReaderKeyBundleV3 rkb, rkb_.DeepCopy(codec));
  return std::shared_ptr<ExtraMetadata>(std::make_shared<ExtraMetadataV3>(
      std::move(wkb), std::move(rkb), keepFlags && wkbNew_, keepFlags && rkbNew_));
}

base::Result<std::shared_ptr<ExtraMetadata>> ExtraMetadataV3::DeepCopy(const tarncodec::Codec& codec) const {
  return copy(codec, true);
}

base::Result<std::shared_ptr<ExtraMetadata>> ExtraMetadataV3::MakeSuccessorCopy(
    const tarncodec::Codec& codec) const {
  return copy(codec, false);
}

base::Result<std::unique_ptr<BareRootMetadataV3>> MakeInitialBareRootMetadataV3(const tlf::ID& tlfID,
                                                                               const tlf::Handle& h) {
  // Checked before anything is built, so a handle that doesn't fit the folder ID yields no record.
  TARN_RETURN_IF_ERROR(md_internal::checkHandleType(tlfID, h));
  auto md = std::make_unique<BareRootMetadataV3>();
  md->WriterMetadata.ID = tlfID;
  // A private folder's writers are the users in its writer bundle, which is where
  // MakeBareTlfHandle looks for them, so the list stays empty here. Other types have no bundle and
  // need the list.
  if (tlfID.Type() != tlf::Type::Private) md->WriterMetadata.Writers = h.Writers;
  if (!h.UnresolvedWriters.empty()) md->WriterMetadata.UnresolvedWriters = h.UnresolvedWriters;
  if (!h.UnresolvedReaders.empty()) md->UnresolvedReaders = h.UnresolvedReaders;
  md->Revision = tarnmd::Revision(1);
  return md;
}

// The gate to the bundles for private folders. It refuses in a fixed order: wrong folder type,
// then null extra, then an extra of another version. Callers that use it therefore need no checks
// of their own for these cases.
base::Result<BareRootMetadataV3::bundles> BareRootMetadataV3::getTLFKeyBundles(const ExtraMetadata* extra) const {
  if (TlfID().Type() != tlf::Type::Private) {
    return withStack(InvalidNonPrivateTLFOperation(TlfID(), "getTLFKeyBundles", Version()));
  }
  // Returned without withStack because this error records its own stack when constructed. It is
  // also a distinct type, so a missing extra can be told apart from one of the wrong kind.
  if (extra == nullptr) return base::Error(missingKeyBundlesError());
  const auto* v3 = dynamic_cast<const ExtraMetadataV3*>(extra);
  if (v3 == nullptr) return withStack(base::Errorf("Expected *ExtraMetadataV3, got %s", TypeOf(extra)));
  // Callers that change the bundles hold the extra mutably.
  auto* mutableV3 = const_cast<ExtraMetadataV3*>(v3);
  return bundles{&mutableV3->writerKeyBundle(), &mutableV3->readerKeyBundle()};
}

// The counterpart of getTLFKeyBundles: outside private folders an extra has no meaning, so a
// non-null one is an error rather than something to ignore. Calling this on a private folder is
// itself an error.
base::Error BareRootMetadataV3::checkNonPrivateExtra(const ExtraMetadata* extra) const {
  if (TlfID().Type() == tlf::Type::Private) {
    return withStack(base::NewError("checkNonPrivateExtra called on private TLF"));
  }
  if (extra != nullptr) return withStack(base::Errorf("Expected nil, got %s", TypeOf(extra)));
  return {};
}

// Reads the team from the first entry of Writers. An empty list is refused first because front()
// on it is undefined, and an entry that isn't a team ID comes back as an error.
base::Result<oxbeam1::TeamID> BareRootMetadataV3::team() const {
  if (WriterMetadata.Writers.empty()) return withStack(base::NewError("Team TLF without a team writer"));
  base::Result<oxbeam1::TeamID> tid = WriterMetadata.Writers.front().AsTeam();
  if (!tid.ok()) return withStack(tid.error());
  return tid;
}

base::Error BareRootMetadataV3::CheckValidSuccessor(const tarnmd::ID& currID, const BareRootMetadata& next) const {
  return md_internal::checkValidSuccessor(*this, currID, next, true);
}

base::Result<tarncrypto::TLFPublicKey> BareRootMetadataV3::GetCurrentTLFPublicKey(const ExtraMetadata* extra) const {
  // Only private folders have this key in a bundle; for the other types the call ends here with an
  // invalid-operation error.
  TARN_ASSIGN_OR_RETURN(bundles b, getTLFKeyBundles(extra));
  return b.wkb->TLFPublicKey;
}

// Recovers an older key from the current one: the writer bundle holds the earlier keys encrypted
// under the current key. GetTLFCryptKeyParams covers the latest generation, so between them the
// two methods split the range.
base::Result<tarncrypto::TLFCryptKey> BareRootMetadataV3::GetHistoricTLFCryptKey(
    const CryptoCommon& crypto, KeyGen keyGen, const tarncrypto::TLFCryptKey& currentKey,
    const ExtraMetadata* extra) const {
  const auto* v3 = dynamic_cast<const ExtraMetadataV3*>(extra);
  if (v3 == nullptr) return withStack(base::NewError("Invalid extra metadata"));
  // The latest generation is excluded because it is the key the caller already passes in. With
  // latest 4, generations 1 to 3 are accepted. For a public folder latest is -1, so no generation
  // passes.
  if (keyGen < 1 || keyGen >= LatestKeyGeneration()) {
    return withStack(base::Errorf("Invalid key generation %d", keyGen));
  }
  TARN_ASSIGN_OR_RETURN(std::vector<tarncrypto::TLFCryptKey> oldKeys,
                        crypto.DecryptTLFCryptKeys(v3->GetWriterKeyBundle().EncryptedHistoricTLFCryptKeys, currentKey));
  // Generations start at 1 and the list at 0, in the order AddKeyGeneration appends them:
  // generation 3 is at index 2. The size is still checked, because the decrypted list may be
  // shorter than LatestKeyGen implies.
  const size_t index = static_cast<size_t>(keyGen - 1);
  if (index >= oldKeys.size()) {
    return withStack(base::Errorf("Index %d out of range (max: %d)", index, oldKeys.size()));
  }
  return oldKeys[index];
}

base::Result<TLFCryptKeyParams> BareRootMetadataV3::GetTLFCryptKeyParams(KeyGen keyGen, const oxbeam1::UID& user,
                                                                        const tarncrypto::CryptPublicKey& key,
                                                                        const ExtraMetadata* extra) const {
  // Per-device entries exist for the latest generation only; older keys have to be fetched through
  // GetHistoricTLFCryptKey.
  if (keyGen != LatestKeyGeneration()) return withStack(TLFCryptKeyNotPerDeviceEncrypted(TlfID(), keyGen));
  TARN_ASSIGN_OR_RETURN(bundles b, getTLFKeyBundles(extra));
  const DeviceKeyInfoMapV3* devices = nullptr;
  const tarncrypto::TLFEphemeralPublicKeys* ePubKeys = nullptr;
  const char* which = nullptr;
  // The writer bundle is searched first, and a user found there is not looked up among the
  // readers, even if the device turns out to be missing. The device map and the ephemeral key list
  // must come from the same bundle, because EPubKeyIndex is a position in that bundle's own list.
  if (auto w = b.wkb->Keys.find(user); w != b.wkb->Keys.end()) {
    devices = &w->second;
    ePubKeys = &b.wkb->TLFEphemeralPublicKeys;
    which = "writer";
  } else if (auto r = b.rkb->Keys.find(user); r != b.rkb->Keys.end()) {
    devices = &r->second;
    ePubKeys = &b.rkb->TLFEphemeralPublicKeys;
    which = "reader";
  } else {
    // An unknown user or device is an ordinary answer, not an error: the result is a default one,
    // whereas a found entry sets the last member to true.
    return TLFCryptKeyParams{};
  }
  auto entry = devices->find(key);
  if (entry == devices->end()) return TLFCryptKeyParams{};
  const int64_t index = entry->second.EPubKeyIndex;
  // The sign is tested before the cast to size_t below, where a negative value would turn into a
  // huge index. With two ephemeral keys, 0 and 1 pass and 2 is refused.
  if (index < 0) return withStack(base::Errorf("Invalid negative %s key index %d", which, index));
  if (index >= static_cast<int64_t>(ePubKeys->size())) {
    return withStack(base::Errorf("Invalid %s key index %d >= %d", which, index, ePubKeys->size()));
  }
  return TLFCryptKeyParams{(*ePubKeys)[static_cast<size_t>(index)], entry->second.ClientHalf,
                           entry->second.ServerHalfID, true};
}

// Writers come first, then readers. The lists are joined as they are, so someone listed in both
// appears twice.
std::vector<oxbeam1::SocialAssertion> BareRootMetadataV3::GetUnresolvedParticipants() const {
  std::vector<oxbeam1::SocialAssertion> all(WriterMetadata.UnresolvedWriters.begin(),
                                            WriterMetadata.UnresolvedWriters.end());
  all.insert(all.end(), UnresolvedReaders.begin(), UnresolvedReaders.end());
  return all;
}

base::Result<UserDevicePublicKeysPair> BareRootMetadataV3::GetUserDevicePublicKeys(const ExtraMetadata* extra) const {
  if (TlfID().Type() != tlf::Type::Private) {
    return withStack(InvalidNonPrivateTLFOperation(TlfID(), "GetUserDevicePublicKeys", Version()));
  }
  TARN_ASSIGN_OR_RETURN(bundles b, getTLFKeyBundles(extra));
  return UserDevicePublicKeysPair{b.wkb->Keys.toPublicKeys(), b.rkb->Keys.toPublicKeys()};
}

base::Error BareRootMetadataV3::IsLastModifiedBy(const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key) const {
  return md_internal::checkLastModifiedBy(*this, uid, key, nullptr, true);
}

base::Result<bool> BareRootMetadataV3::IsWriter(const base::Context& ctx, const oxbeam1::UID& user,
                                                const tarncrypto::CryptPublicKey& deviceKey,
                                                const tarncrypto::VerifyingKey& verifyingKey,
                                                TeamMembershipChecker& checker, const ExtraMetadata* extra) const {
  switch (TlfID().Type()) {
    // A team folder has no member list of its own, so the checker decides, using the user and
    // verifying key. The device crypt key plays no part.
    case tlf::Type::SingleTeam: {
      TARN_RETURN_IF_ERROR(checkNonPrivateExtra(extra));
      TARN_ASSIGN_OR_RETURN(oxbeam1::TeamID tid, team());
      return checker.IsTeamWriter(ctx, tid, user, verifyingKey);
    }
    case tlf::Type::Private: {
      TARN_ASSIGN_OR_RETURN(bundles b, getTLFKeyBundles(extra));
      // Membership in a private folder is per device: the answer depends on the crypt key as well
      // as the user.
      return b.wkb->IsWriter(user, deviceKey);
    }
    case tlf::Type::Public: {
      TARN_RETURN_IF_ERROR(checkNonPrivateExtra(extra));
      // Public folders list their writers by user ID, so neither key is consulted. An empty list
      // gives false, not an error.
      for (const auto& w : WriterMetadata.Writers) {
        if (w == user.AsUserOrTeam()) return true;
      }
      return false;
    }
    default:
      return withStack(base::Errorf("Unknown TLF type: %s", TlfID().Type()));
  }
}

base::Result<bool> BareRootMetadataV3::IsReader(const base::Context& ctx, const oxbeam1::UID& user,
                                                const tarncrypto::CryptPublicKey& deviceKey,
                                                TeamMembershipChecker& checker, const ExtraMetadata* extra) const {
  switch (TlfID().Type()) {
    case tlf::Type::Private: {
      TARN_ASSIGN_OR_RETURN(bundles b, getTLFKeyBundles(extra));
      // Writers can read too, but are listed only in the writer bundle, so both bundles have to be
      // asked.
      return b.wkb->IsWriter(user, deviceKey) || b.rkb->IsReader(user, deviceKey);
    }
    case tlf::Type::Public:
      // Anybody may read a public folder, yet an unexpected extra is still reported before the
      // answer is given.
      TARN_RETURN_IF_ERROR(checkNonPrivateExtra(extra));
      return true;
    case tlf::Type::SingleTeam: {
      TARN_RETURN_IF_ERROR(checkNonPrivateExtra(extra));
      TARN_ASSIGN_OR_RETURN(oxbeam1::TeamID tid, team());
      return checker.IsTeamReader(ctx, tid, user);
    }
    // Unlike IsWriter, which returns an error for an unknown folder type, this ends in Fatal.
    default:
      base::Fatal(base::Format("Unknown TLF type: %s", TlfID().Type()));
  }
}

base::Error BareRootMetadataV3::IsValidAndSigned(const base::Context& ctx, const tarncodec::Codec& codec,
                                                 const CryptoCommon& crypto, TeamMembershipChecker& checker,
                                                 const ExtraMetadata* extra,
                                                 const tarncrypto::VerifyingKey& writerVerifyingKey) const {
  if (TlfID().Type() == tlf::Type::Private) {
    TARN_ASSIGN_OR_RETURN(bundles b, getTLFKeyBundles(extra));
    // The bundles travel apart from the record, so their IDs are computed afresh from the contents
    // and compared with the ones the record names. A bundle edited after the last FinalizeRekey
    // fails here.
    TARN_ASSIGN_OR_RETURN(TLFWriterKeyBundleID wkbID, MakeTLFWriterKeyBundleID(crypto, *b.wkb));
    if (!(wkbID == WriterMetadata.WKeyBundleID)) {
      return withStack(base::Errorf("Expected WKB ID %s, got %s", WriterMetadata.WKeyBundleID, wkbID));
    }
    TARN_ASSIGN_OR_RETURN(TLFReaderKeyBundleID rkbID, MakeTLFReaderKeyBundleID(crypto, *b.rkb));
    if (!(rkbID == RKeyBundleID)) return withStack(base::Errorf("Expected RKB ID %s, got %s", RKeyBundleID, rkbID));
  } else {
    TARN_RETURN_IF_ERROR(checkNonPrivateExtra(extra));
  }
  TARN_RETURN_IF_ERROR(md_internal::checkRevisionDataAndBranch(*this, true));
  // Runs for team folders as well, although the handle isn't used for them afterwards: building it
  // still checks that the members and the folder type fit together.
  TARN_ASSIGN_OR_RETURN(tlf::Handle h, MakeBareTlfHandle(extra));
  if (TlfID().Type() != tlf::Type::SingleTeam) return md_internal::checkModifiersByHandle(*this, h, true);
  TARN_ASSIGN_OR_RETURN(oxbeam1::TeamID tid, team());
  // The last writer must be a team writer under the given key, while the last modifying user need
  // only be a reader, since a reader may change the part outside the writer metadata. Both
  // questions are asked before either error is returned, and the writer's error wins if both fail.
  base::Result<bool> writerOK = checker.IsTeamWriter(ctx, tid, LastModifyingWriter(), writerVerifyingKey);
  base::Result<bool> userOK = checker.IsTeamReader(ctx, tid, LastModifyingUser);
  if (!writerOK.ok()) return writerOK.error();
  if (!userOK.ok()) return userOK.error();
  return md_internal::checkModifiers(*this, *writerOK, *userOK, true);
}

// Tells whether this record differs from prev only in ways a reader's own rekey may cause. False
// means it is not such a request; an error means the question couldn't be answered, for example
// because an extra is missing or of another version.
base::Result<bool> BareRootMetadataV3::IsValidRekeyRequest(const tarncodec::Codec& codec,
                                                           const BareRootMetadata& prev, const oxbeam1::UID& user,
                                                           const ExtraMetadata* prevExtra,
                                                           const ExtraMetadata* extra) const {
  const auto* prevV3 = dynamic_cast<const BareRootMetadataV3*>(&prev);
  // A reader can't produce new writer metadata, so a request must be marked as carrying a copy. A
  // predecessor of another record version gives false too, not an error.
  if (!IsWriterMetadataCopiedSet() || prevV3 == nullptr) return false;
  const auto* prevExtraV3 = dynamic_cast<const ExtraMetadataV3*>(prevExtra);
  if (prevExtraV3 == nullptr) return withStack(base::NewError("Invalid previous extra metadata"));
  const auto* extraV3 = dynamic_cast<const ExtraMetadataV3*>(extra);
  if (extraV3 == nullptr) return withStack(base::NewError("Invalid extra metadata"));
  // The writer bundles are not compared directly. WriterMetadata holds the writer bundle's ID, so
  // a changed ID already makes this comparison fail.
  TARN_ASSIGN_OR_RETURN(bool sameWriter, tarncodec::Equal(codec, WriterMetadata, prevV3->WriterMetadata));
  if (!sameWriter) return false;
  const TLFReaderKeyBundleV3& before = prevExtraV3->GetReaderKeyBundle();
  const TLFReaderKeyBundleV3& after = extraV3->GetReaderKeyBundle();
  if (before.Keys.size() != after.Keys.size()) return false;
  for (const auto& [uid, devices] : after.Keys) {
    if (uid == user) continue;
    auto old = before.Keys.find(uid);
    if (old == before.Keys.end()) return false;
    TARN_ASSIGN_OR_RETURN(bool same, tarncodec::Equal(codec, devices, old->second));
    if (!same) return false;
  }
  // A reader may add its own ephemeral key, never change the others.
  const auto& oldKeys = before.TLFEphemeralPublicKeys;
  const auto& newKeys = after.TLFEphemeralPublicKeys;
  // New keys may only be appended, because existing device entries refer to the old ones by
  // position: from [a, b], [a, b, c] passes and [a, c, b] doesn't. The size test must come first,
  // since std::equal walks the whole old list and would read past the end of a shorter new one.
  return oldKeys.size() <= newKeys.size() && std::equal(oldKeys.begin(), oldKeys.end(), newKeys.begin());
}

// Only the latest generation can be updated, as older keys have no per-device entries. With latest
// 3 the result is {3, 4}; with no generation yet, or for a public folder, it is the default range.
KeyGenRange BareRootMetadataV3::KeyGenerationsToUpdate() const {
  const KeyGen latest = LatestKeyGeneration();
  if (latest < 1) return {};
  return {latest, latest + 1};
}

// Public folders report -1 whatever the field holds, so tests such as latest < 1 and keyGen >=
// latest treat them as having no keys.
KeyGen BareRootMetadataV3::LatestKeyGeneration() const {
  return TlfID().Type() == tlf::Type::Public ? -1 : WriterMetadata.LatestKeyGen;
}

base::Result<tlf::Handle> BareRootMetadataV3::MakeBareTlfHandle(const ExtraMetadata* extra) const {
  std::vector<oxbeam1::UserOrTeamID> writers, readers;
  switch (TlfID().Type()) {
    case tlf::Type::Private: {
      TARN_ASSIGN_OR_RETURN(bundles b, getTLFKeyBundles(extra));
      writers = UsersOfV3(b.wkb->Keys);
      for (const auto& [uid, devices] : b.rkb->Keys) {
        // A user present in both bundles is listed as a writer only. The public user is dropped
        // because it stands for everybody and has no place among a private folder's readers.
        if (b.wkb->Keys.count(uid) == 0 && uid != oxbeam1::PublicUID()) readers.push_back(uid.AsUserOrTeam());
      }
      break;
    }
    case tlf::Type::Public:
      TARN_RETURN_IF_ERROR(checkNonPrivateExtra(extra));
      writers.assign(WriterMetadata.Writers.begin(), WriterMetadata.Writers.end());
      // This single entry is how a public folder says that everyone can read it; checkHandleType
      // below then matches the handle against the folder type.
      readers.push_back(oxbeam1::PublicUID().AsUserOrTeam());
      break;
    // Covers team folders: the team in Writers is the only member listed, and readers stay empty.
    default:
      TARN_RETURN_IF_ERROR(checkNonPrivateExtra(extra));
      writers.assign(WriterMetadata.Writers.begin(), WriterMetadata.Writers.end());
      break;
  }
  TARN_ASSIGN_OR_RETURN(tlf::Handle h, tlf::MakeHandle(writers, readers, WriterMetadata.UnresolvedWriters,
                                                       UnresolvedReaders, TlfHandleExtensions()));
  TARN_RETURN_IF_ERROR(md_internal::checkHandleType(TlfID(), h));
  return h;
}

// The successor stays at this version, so the version, crypto, key getter and flag arguments go
// unused. A null extra is fine and leaves next.extra empty. The record is copied as it stands; the
// revision and previous root are not advanced here.
base::Result<BareSuccessor> BareRootMetadataV3::MakeSuccessorCopy(const tarncodec::Codec& codec,
                                                                  const CryptoCommon&, const ExtraMetadata* extra,
                                                                  MetadataVer, const keyGetterFunc&, bool) const {
  BareSuccessor next;
  if (extra != nullptr) {
    TARN_ASSIGN_OR_RETURN(next.extra, extra->MakeSuccessorCopy(codec));
  }
  TARN_ASSIGN_OR_RETURN(next.md, DeepCopy(codec));
  return next;
}

// Fills in the device entries for both bundles with one ephemeral key pair and returns the server
// halves merged. It writes through the pointers in b, so it can be const while changing the
// caller's bundles.
base::Result<UserDeviceKeyServerHalves> BareRootMetadataV3::updateKeyBundles(
    const CryptoCommon& crypto, bundles b, const UserDevicePublicKeys& updatedWriterKeys,
    const UserDevicePublicKeys& updatedReaderKeys, const tarncrypto::TLFEphemeralPublicKey& ePubKey,
    const tarncrypto::TLFEphemeralPrivateKey& ePrivKey, const tarncrypto::TLFCryptKey& tlfCryptKey) const {
  auto fill = [&](UserDeviceKeyInfoMapV3& keys, tarncrypto::TLFEphemeralPublicKeys& ePubKeys,
                  const UserDevicePublicKeys& updated) -> base::Result<UserDeviceKeyServerHalves> {
    // This is the position the new ephemeral key will take once it is appended, so it must be read
    // before the push below. With two keys in the list, the new entries store index 2 and the key
    // then lands at 2.
    const int64_t index = updated.empty() ? 0 : static_cast<int64_t>(ePubKeys.size());
    TARN_ASSIGN_OR_RETURN(UserDeviceKeyServerHalves halves,
                          keys.fillInUserInfos(crypto, index, updated, ePrivKey, tlfCryptKey));
    // No halves means no device entry was made, so the ephemeral key would have no user and the
    // list is left alone. The two lists can therefore grow at different rates.
    if (!halves.empty()) ePubKeys.push_back(ePubKey);
    return halves;
  };
  TARN_ASSIGN_OR_RETURN(UserDeviceKeyServerHalves writerHalves,
                        fill(b.wkb->Keys, b.wkb->TLFEphemeralPublicKeys, updatedWriterKeys));
  TARN_ASSIGN_OR_RETURN(UserDeviceKeyServerHalves readerHalves,
                        fill(b.rkb->Keys, b.rkb->TLFEphemeralPublicKeys, updatedReaderKeys));
  return writerHalves.mergeUsers(readerHalves);
}

base::Result<KeyGenerationAdded> BareRootMetadataV3::AddKeyGeneration(
    const tarncodec::Codec&, const CryptoCommon& crypto, ExtraMetadata* currExtra,
    const UserDevicePublicKeys& updatedWriterKeys, const UserDevicePublicKeys& updatedReaderKeys,
    const tarncrypto::TLFEphemeralPublicKey& ePubKey, const tarncrypto::TLFEphemeralPrivateKey& ePrivKey,
    const tarncrypto::TLFPublicKey& pubKey, const tarncrypto::TLFCryptKey& currCryptKey,
    const tarncrypto::TLFCryptKey& nextCryptKey) {
  if (TlfID().Type() != tlf::Type::Private) {
    return withStack(InvalidNonPrivateTLFOperation(TlfID(), "AddKeyGeneration", Version()));
  }
  if (updatedWriterKeys.empty()) return withStack(base::NewError("updatedWriterKeys unexpectedly empty"));
  if (IsZeroKey(nextCryptKey)) return withStack(base::NewError("Zero next crypt key"));
  const KeyGen latest = LatestKeyGeneration();
  EncryptedTLFCryptKeys encryptedHistoric;
  // Without a current key this has to be the first generation: there is nothing to carry over,
  // currExtra isn't read and the historic list stays empty.
  if (IsZeroKey(currCryptKey)) {
    if (latest >= 1) return withStack(base::Errorf("Zero current crypt key with latest key generation %d", latest));
  } else {
    const auto* curr = dynamic_cast<const ExtraMetadataV3*>(currExtra);
    if (curr == nullptr) return withStack(base::NewError("Invalid curr extra metadata"));
    UserDevicePublicKeys existingWriterKeys = curr->GetWriterKeyBundle().Keys.toPublicKeys();
    // A new generation must go to exactly the devices that hold the current one. Added or removed
    // devices therefore have to be applied to the current bundles first, through UpdateKeyBundles
    // or RevokeRemovedDevices.
    if (!existingWriterKeys.Equals(updatedWriterKeys)) {
      return base::Errorf("existingWriterKeys=%+v != updatedWriterKeys=%+v", existingWriterKeys, updatedWriterKeys);
    }
    UserDevicePublicKeys existingReaderKeys = curr->GetReaderKeyBundle().Keys.toPublicKeys();
    if (!existingReaderKeys.Equals(updatedReaderKeys)) {
      return base::Errorf("existingReaderKeys=%+v != updatedReaderKeys=%+v", existingReaderKeys, updatedReaderKeys);
    }
    if (latest < 1) return withStack(base::NewError("Non-zero current crypt key with no existing key generations"));
    std::vector<tarncrypto::TLFCryptKey> oldKeys;
    // At generation 1 the current key is the only old one and nothing is stored yet to decrypt.
    if (latest > 1) {
      TARN_ASSIGN_OR_RETURN(oldKeys, crypto.DecryptTLFCryptKeys(
                                         curr->GetWriterKeyBundle().EncryptedHistoricTLFCryptKeys, currCryptKey));
      // With latest 3, the list must hold generations 1 and 2. A wrong count would shift the
      // positions that GetHistoricTLFCryptKey derives from the generation number.
      if (static_cast<KeyGen>(oldKeys.size()) != latest - 1) {
        return withStack(base::Errorf("Expected %d historic keys, got %d", latest - 1, oldKeys.size()));
      }
    }
    // Appending keeps the list in generation order. Going from 3 to 4, the list becomes keys 1, 2,
    // 3, all encrypted under key 4, so a holder of the newest key can reach the older ones.
    oldKeys.push_back(currCryptKey);
    TARN_ASSIGN_OR_RETURN(encryptedHistoric, crypto.EncryptTLFCryptKeys(oldKeys, nextCryptKey));
  }
  TLFWriterKeyBundleV3 wkb;
  wkb.TLFPublicKey = pubKey;
  wkb.EncryptedHistoricTLFCryptKeys = std::move(encryptedHistoric);
  // Both flags start true because neither bundle has been stored. The caller's currExtra isn't
  // changed; the result carries the new pair.
  auto extra = std::make_shared<ExtraMetadataV3>(std::move(wkb), TLFReaderKeyBundleV3{}, true, true);
  bundles b{&extra->writerKeyBundle(), &extra->readerKeyBundle()};
  TARN_ASSIGN_OR_RETURN(UserDeviceKeyServerHalves serverHalves,
                        updateKeyBundles(crypto, b, updatedWriterKeys, updatedReaderKeys, ePubKey, ePrivKey,
                                         nextCryptKey));
  // Only now, so that a failure leaves the record as it was.
  WriterMetadata.LatestKeyGen = latest + 1;
  return KeyGenerationAdded{std::move(extra), std::move(serverHalves)};
}

base::Error BareRootMetadataV3::FinalizeRekey(const CryptoCommon& crypto, ExtraMetadata* extra) {
  auto* v3 = dynamic_cast<ExtraMetadataV3*>(extra);
  if (v3 == nullptr) return withStack(base::NewError("Invalid extra metadata"));
  // Both IDs are computed before anything is assigned, so a failure in either leaves the record
  // and the flags untouched.
  TARN_ASSIGN_OR_RETURN(TLFWriterKeyBundleID wkbID, MakeTLFWriterKeyBundleID(crypto, v3->GetWriterKeyBundle()));
  TARN_ASSIGN_OR_RETURN(TLFReaderKeyBundleID rkbID, MakeTLFReaderKeyBundleID(crypto, v3->GetReaderKeyBundle()));
  // The comparison needs the old ID, so it must precede the assignment below. An unchanged bundle
  // keeps its flag as it was; the flag is set here but not cleared.
  if (!(wkbID == WriterMetadata.WKeyBundleID)) v3->setWkbNew();
  if (!(rkbID == RKeyBundleID)) v3->setRkbNew();
  WriterMetadata.WKeyBundleID = std::move(wkbID);
  RKeyBundleID = std::move(rkbID);
  return {};
}

base::Error BareRootMetadataV3::PromoteReaders(const std::set<oxbeam1::UID>& readersToPromote,
                                               ExtraMetadata* extra) {
  if (TlfID().Type() != tlf::Type::Private) {
    return withStack(InvalidNonPrivateTLFOperation(TlfID(), "PromoteReaders", Version()));
  }
  // Nothing to promote counts as success, even when the extra is null.
  if (readersToPromote.empty()) return {};
  TARN_ASSIGN_OR_RETURN(bundles b, getTLFKeyBundles(extra));
  // Every reader is checked before any moves, so a failure changes nothing.
  for (const auto& reader : readersToPromote) {
    if (b.rkb->Keys.count(reader) == 0) return withStack(base::Errorf("Could not find %s in rkb", reader));
  }
  for (const auto& reader : readersToPromote) {
    auto node = b.rkb->Keys.extract(reader);
    b.wkb->Keys[reader] = std::move(node.mapped());
  }
  return {};
}

base::Result<ServerHalfRemovalInfo> BareRootMetadataV3::RevokeRemovedDevices(
    const UserDevicePublicKeys& updatedWriterKeys, const UserDevicePublicKeys& updatedReaderKeys,
    ExtraMetadata* extra) {
  if (TlfID().Type() != tlf::Type::Private) {
    return withStack(InvalidNonPrivateTLFOperation(TlfID(), "RevokeRemovedDevices", Version()));
  }
  TARN_ASSIGN_OR_RETURN(bundles b, getTLFKeyBundles(extra));
  // The arguments name the devices to keep, not those to drop. The bundles are edited in place, so
  // their IDs no longer match the record until FinalizeRekey runs.
  ServerHalfRemovalInfo writerRemoval = b.wkb->Keys.removeDevicesNotIn(updatedWriterKeys);
  ServerHalfRemovalInfo readerRemoval = b.rkb->Keys.removeDevicesNotIn(updatedReaderKeys);
  return writerRemoval.mergeUsers(readerRemoval);
}

// Team folders have no bundles here and AddKeyGeneration refuses them, so their generation is set
// directly. Any other folder type is fatal, and no check is made that the number goes up.
void BareRootMetadataV3::SetLatestKeyGenerationForTeamTLF(KeyGen keyGen) {
  if (TlfID().Type() != tlf::Type::SingleTeam) {
    base::Fatal(base::Format("Can't call SetLatestKeyGenerationForTeamTLF on a %s TLF", TlfID().Type()));
  }
  WriterMetadata.LatestKeyGen = keyGen;
}

void BareRootMetadataV3::SetUnresolvedWriters(std::vector<oxbeam1::SocialAssertion> writers) {
  WriterMetadata.UnresolvedWriters = base::List<oxbeam1::SocialAssertion>(std::move(writers));
}

base::Result<std::vector<UserDeviceKeyServerHalves>> BareRootMetadataV3::UpdateKeyBundles(
    const CryptoCommon& crypto, ExtraMetadata* extra, const UserDevicePublicKeys& updatedWriterKeys,
    const UserDevicePublicKeys& updatedReaderKeys, const tarncrypto::TLFEphemeralPublicKey& ePubKey,
    const tarncrypto::TLFEphemeralPrivateKey& ePrivKey, const std::vector<tarncrypto::TLFCryptKey>& tlfCryptKeys) {
  // One key is enough, because older keys are reached through the current one rather than
  // encrypted for a device again. The result is a vector of one element to match.
  if (tlfCryptKeys.size() != 1) return base::Errorf("(MDv3) Expected 1 TLF crypt key, got %d", tlfCryptKeys.size());
  if (TlfID().Type() != tlf::Type::Private) {
    return withStack(InvalidNonPrivateTLFOperation(TlfID(), "updateKeyBundles", Version()));
  }
  TARN_ASSIGN_OR_RETURN(bundles b, getTLFKeyBundles(extra));
  TARN_ASSIGN_OR_RETURN(UserDeviceKeyServerHalves halves,
                        updateKeyBundles(crypto, b, updatedWriterKeys, updatedReaderKeys, ePubKey, ePrivKey,
                                         tlfCryptKeys.front()));
  return std::vector<UserDeviceKeyServerHalves>{std::move(halves)};
}

}  // namespace libtarn
