/*
 * Brings one folder's key bundles into line with the devices its members have now. A folderRekey
 * object serves a single call: rekey checks the folder and resolves its handle again, rekeyPrivate
 * compares the stored device keys with the current ones, and later steps add devices to existing
 * generations, make a new generation, or both. The steps hand on their findings through members,
 * so their order counts: session, handle and writer status come first, then the key maps, then the
 * bundle changes. Public folders skip all key work and have only their handle updated.
 */
#include "libtarn/keys/folder_rekey.h"

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/format.h"
#include "libtarn/blocks/block_cache.h"
#include "libtarn/blocks/block_ops.h"
#include "libtarn/config/config.h"
#include "libtarn/crypto/crypto.h"
#include "libtarn/errors/errors.h"
#include "libtarn/identify/identify.h"
#include "libtarn/keys/key_ops.h"
#include "libtarn/md/md_ops.h"
#include "libtarn/md/private_data.h"
#include "libtarn/reporter/notifications.h"
#include "libtarn/reporter/reporter.h"
#include "libtarn/service/oxbeam_service.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"
#include "logger/single_context.h"
#include "tarncodec/codec.h"

namespace libtarn {

namespace {

using userSet = std::set<oxbeam1::UID>;

// The generation a public folder must report; rekey refuses a folder whose type and generation
// disagree on this.
constexpr KeyGen kPublicKeyGen = -1;
// A private folder whose latest generation is below this has no keys yet and gets its first
// generation.
constexpr KeyGen kFirstKeyGen = 1;

// One rekey of one folder: the steps share what the earlier ones found.
class folderRekey {
 public:
  // Keeps references to its arguments, so the object must not outlive the call that made it.
  folderRekey(const base::Context& ctx, Config& config, const rekeyKeys& keys, RootMetadata& md, bool promptPaper)
      : ctx_(ctx),
        config_(config),
        keys_(keys),
        md_(md),
        promptPaper_(promptPaper),
        codec_(config.Codec()),
        crypto_(config.Crypto()),
        vevuv_(config.VEVUV()),
        keyOps_(config.KeyOps()),
        log_(config.MakeLogger("")) {
    // The steps log without checking the pointer, so a missing logger is replaced by one that does
    // nothing.
    if (log_ == nullptr) log_ = logger::NewNull();
  }

  base::Result<RekeyOutcome> run() {
    const tlf::ID id = md_.TlfID();
    log_->CDebugf(ctx_, "Rekey %s (prompt for paper key: %t)", id, promptPaper_);
    base::Result<RekeyOutcome> out = rekey();
    log_->CDebugf(ctx_, "Rekey %s done: %+v", id, out.error());
    return out;
  }

 private:
  base::Result<RekeyOutcome> rekey();
  base::Result<RekeyOutcome> rekeyPrivate(bool handleUnchanged);
  // rekeyPrivate's steps. The users whose devices came or went since the
  // bundles were made, found within the current generation, which sets
  // incKeyGen_ when a removal needs a new one.
  struct deviceChanges {
    // Once findDeviceChanges is done, newWriters and newReaders also hold users who lost a device.
    // The flags are taken before that merge and so speak of additions only.
    userSet newWriters, newReaders, promoted;
    bool addNewWriterDevice = false, addNewReaderDevice = false, addNewReaderDeviceForSelf = false;
  };
  base::Result<deviceChanges> findDeviceChanges();
  // A reader rekeys for its own new device only.
  base::Error keepOnlySelfAsReader(deviceChanges& changes);
  // The bundles of every generation to update, for the new devices.
  base::Error updateKeyBundlesToUpdate();
  base::Error decryptIfUnreadable();
  base::Result<RekeyOutcome> finishPrivate(const deviceChanges& changes);
  base::Result<RekeyOutcome> addKeyGeneration();
  // The finalizer of every way out once the bundles may have changed.
  base::Result<RekeyOutcome> finish(base::Result<RekeyOutcome> out);

  base::Result<UserDevicePublicKeys> generateKeyMapForUsers(const std::vector<oxbeam1::UserOrTeamID>& ids);
  userSet usersWithNewDevices(const UserDevicePublicKeys& oldKeys, const UserDevicePublicKeys& wanted);
  userSet usersWithRemovedDevices(const UserDevicePublicKeys& oldKeys, const UserDevicePublicKeys& wanted);
  // The users of `from` missing from `against`, or with a device missing there.
  userSet usersWithChangedDevices(const UserDevicePublicKeys& from, const UserDevicePublicKeys& against,
                                  const char* userText, const char* deviceText, bool logEachKey);
  base::Error identifyUIDSets(const userSet& writers, const userSet& readers);
  base::Error updateKeyBundles(const std::vector<tarncrypto::TLFCryptKey>& tlfCryptKeys);

  const base::Context& ctx_;
  Config& config_;
  const rekeyKeys& keys_;
  RootMetadata& md_;
  const bool promptPaper_;
  std::shared_ptr<tarncodec::Codec> codec_;
  std::shared_ptr<Crypto> crypto_;
  std::shared_ptr<VEVUV> vevuv_;
  std::shared_ptr<KeyOps> keyOps_;
  std::shared_ptr<logger::Logger> log_;

  KeyGen currKeyGen_ = 0;
  SessionInfo session_;
  std::optional<TlfHandle> resolved_;
  bool isWriter_ = false;
  // True when a new generation is due: there is none yet, or a removal was found that is not just
  // a promotion. A reader cannot act on it and reports the rekey as incomplete.
  bool incKeyGen_ = false;
  // The wanted device keys of writers and readers. For a reader's rekey they shrink to that
  // reader's own devices before any bundle is touched.
  UserDevicePublicKeys wKeys_, rKeys_;
  // One ephemeral pair per rekey, used both for updating old generations and for adding a new one.
  TLFEphemeralKeys ephemeral_;
};

base::Result<RekeyOutcome> folderRekey::rekey() {
  const tlf::ID id = md_.TlfID();
  if (id.Type() == tlf::Type::SingleTeam) return base::NewError("Rekeying is not done by TARN for team TLFs");
  currKeyGen_ = md_.LatestKeyGeneration();
  const bool isPublic = id.Type() == tlf::Type::Public;
  // Fails when exactly one side holds: a public folder at generation 1, or a private one at -1. A
  // private folder at 0 passes and gets its first keys later.
  if (isPublic != (currKeyGen_ == kPublicKeyGen)) {
    return base::Errorf("ID %v has type=%s but currKeyGen is %d (isPublic=%t)", id, id.Type(), currKeyGen_,
                        isPublic);
  }
  if (promptPaper_ && id.Type() != tlf::Type::Private) {
    return base::Errorf("promptPaper set for non-private TLF %v", id);
  }

  const TlfHandle& stored = md_.GetTlfHandle();
  TARN_ASSIGN_OR_RETURN(session_, vevuv_->GetCurrentSession(ctx_));
  TARN_ASSIGN_OR_RETURN(TlfHandle resolved, ResolveAgain(ctx_, stored, *vevuv_));
  isWriter_ = resolved.IsWriter(session_.UID.AsUserOrTeam());
  // A private folder's non-writer must not carry other people's handle changes. An existing reader
  // goes back to the stored handle, so the comparison that follows finds no change; anyone else
  // has the handle resolved for their own UID alone.
  if (!isPublic && !isWriter_) {
    if (stored.IsReader(session_.UID.AsUserOrTeam())) {
      log_->CDebugf(ctx_, "Local user is not a writer, and was already a reader; reverting back to the original "
                          "handle");
      resolved = stored;
    } else {
      TARN_ASSIGN_OR_RETURN(resolved, ResolveAgainForUser(ctx_, stored, *vevuv_, session_.UID));
    }
  }
  TARN_ASSIGN_OR_RETURN(bool handleUnchanged, stored.Equals(*codec_, resolved));
  if (!handleUnchanged) {
    log_->CDebugf(ctx_, "handle for %s resolved to %s", stored.GetCanonicalPath(), resolved.GetCanonicalPath());
    std::optional<tlf::HandleExtension> conflict;
    // A failed lookup does not stop the rekey; the conflict info then stays empty.
    if (base::Result<tlf::Handle> latest = config_.MDOps()->GetLatestHandleForTLF(ctx_, id); latest.ok()) {
      conflict = latest->ConflictInfo;
    }
    if (conflict) log_->CDebugf(ctx_, "handle for %s is conflicted", stored.GetCanonicalPath());
    TARN_ASSIGN_OR_RETURN(resolved, resolved.WithUpdatedConflictInfo(*codec_, conflict));
  }
  // The later steps read resolved_, and the local is moved from here, so it must not be used after
  // this.
  resolved_ = std::move(resolved);

  if (isPublic) {
    if (handleUnchanged) {
      log_->CDebugf(ctx_, "Skipping rekeying %s (%s): handle hasn't changed", id, id.Type());
      return RekeyOutcome{};
    }
    // Carries the outcome and the error of the handle update, if there is one, in a single result.
    return base::Result<RekeyOutcome>(RekeyOutcome{true, std::nullopt}, md_.updateFromTlfHandle(*codec_, *resolved_));
  }
  return rekeyPrivate(handleUnchanged);
}

base::Result<RekeyOutcome> folderRekey::rekeyPrivate(bool handleUnchanged) {
  const tlf::ID id = md_.TlfID();
  if (keyOps_ == nullptr) return base::NewError("No key operations to rekey with");
  // At generation 0 this is true and the device comparison is skipped, since there are no stored
  // bundles to compare with.
  incKeyGen_ = currKeyGen_ < kFirstKeyGen;
  // Only a writer can make the first generation, so a reader of a folder without keys is turned
  // away.
  if (!isWriter_ && incKeyGen_) {
    return NewReadAccessError(*resolved_, session_.Name, resolved_->GetCanonicalPath());
  }
  TARN_ASSIGN_OR_RETURN(wKeys_, generateKeyMapForUsers(resolved_->ResolvedWriters()));
  TARN_ASSIGN_OR_RETURN(rKeys_, generateKeyMapForUsers(resolved_->ResolvedReaders()));

  deviceChanges changes;
  if (!incKeyGen_) {
    TARN_ASSIGN_OR_RETURN(changes, findDeviceChanges());
  }
  // Removals need no test of their own: they set incKeyGen_, except for a promoted reader, who
  // also counts as a new writer device. Up to this return md_ has only been read.
  if (!changes.addNewReaderDevice && !changes.addNewWriterDevice && !incKeyGen_ && handleUnchanged) {
    log_->CDebugf(ctx_,
                  "Skipping rekeying %s (private): no new or removed devices, no new keygen, and handle hasn't "
                  "changed",
                  id);
    return RekeyOutcome{};
  }
  // Must run before the bundles are updated, because they are built from the key maps this
  // narrows.
  if (!isWriter_) TARN_RETURN_IF_ERROR(keepOnlySelfAsReader(changes));
  // The set is empty for a reader, as keepOnlySelfAsReader insists, and for a folder getting its
  // first generation.
  TARN_RETURN_IF_ERROR(md_.promoteReaders(changes.promoted));
  TARN_ASSIGN_OR_RETURN(ephemeral_, crypto_->cryptoPure().MakeRandomTLFEphemeralKeys());
  // Old generations are opened up only to added devices. A rekey with removals alone goes straight
  // on to the new generation.
  if (changes.addNewReaderDevice || changes.addNewWriterDevice) TARN_RETURN_IF_ERROR(updateKeyBundlesToUpdate());
  // Decryption uses the latest generation, so it comes before a new one.
  TARN_RETURN_IF_ERROR(decryptIfUnreadable());
  return finishPrivate(changes);
}

base::Result<folderRekey::deviceChanges> folderRekey::findDeviceChanges() {
  deviceChanges out;
  TARN_ASSIGN_OR_RETURN(UserDevicePublicKeysPair old, md_.getUserDevicePublicKeys());
  out.newWriters = usersWithNewDevices(old.writers, wKeys_);
  out.newReaders = usersWithNewDevices(old.readers, rKeys_);
  out.addNewWriterDevice = !out.newWriters.empty();
  out.addNewReaderDevice = !out.newReaders.empty();
  const userSet removedWriters = usersWithRemovedDevices(old.writers, wKeys_);
  const userSet removedReaders = usersWithRemovedDevices(old.readers, rKeys_);
  // Taken before removed readers are merged in; otherwise a reader who merely lost a device would
  // seem to have gained one.
  out.addNewReaderDeviceForSelf = out.newReaders.count(session_.UID) > 0;
  // A user missing among the readers but new among the writers was promoted. This must run before
  // removedWriters is merged into newWriters, or a user who lost writer devices could pass for
  // promoted.
  for (const oxbeam1::UID& u : removedReaders) {
    out.newReaders.insert(u);
    if (out.newWriters.count(u) > 0) out.promoted.insert(u);
  }
  out.newWriters.insert(removedWriters.begin(), removedWriters.end());
  // A reader who became a writer needs no new generation; any other
  // removal does.
  incKeyGen_ = !removedWriters.empty() || removedReaders.size() > out.promoted.size();
  // Covers both added and removed users, and comes before md_ is changed, so a failed identify
  // leaves it as it was.
  TARN_RETURN_IF_ERROR(identifyUIDSets(out.newWriters, out.newReaders));
  return out;
}

base::Error folderRekey::keepOnlySelfAsReader(deviceChanges& changes) {
  const oxbeam1::UID& self = session_.UID;
  if (!changes.promoted.empty()) return base::NewError("promoted readers unexpectedly non-empty");
  // With nothing of its own to change, the reader stops here and leaves the rest to a writer.
  if (changes.newReaders.count(self) == 0) return base::Error(RekeyIncompleteError());
  UserDevicePublicKeys own;
  // Narrows the maps to this reader's own devices, so the bundle update cannot add anyone else's.
  own[self] = rKeys_[self];
  rKeys_ = std::move(own);
  wKeys_.clear();
  // Whoever is left in the set is work for a writer, which finishPrivate looks for.
  changes.newReaders.erase(self);
  return {};
}

base::Error folderRekey::updateKeyBundlesToUpdate() {
  // The end is exclusive: first 1 and end 4 mean generations 1, 2 and 3.
  const KeyGenRange range = md_.KeyGenerationsToUpdate();
  if (range.first >= range.end) return base::NewError("Unexpected empty range for key generations to update");
  std::vector<tarncrypto::TLFCryptKey> tlfCryptKeys;
  for (KeyGen g = range.first; g < range.end; g++) {
    // All the keys are fetched, in ascending generation, before updateKeyBundles runs, so a failed
    // lookup leaves no bundles partly updated.
    TARN_ASSIGN_OR_RETURN(tarncrypto::TLFCryptKey k, keys_.lookup.getTLFCryptKeyForRekey(ctx_, md_, g, promptPaper_));
    tlfCryptKeys.push_back(std::move(k));
  }
  return updateKeyBundles(tlfCryptKeys);
}

base::Error folderRekey::decryptIfUnreadable() {
  // Nothing to do when the private data is already readable or there is none.
  if (md_.IsReadable() || md_.GetSerializedPrivateMetadata().empty()) return {};
  std::shared_ptr<BlockCache> bcache = config_.BlockCache();
  std::shared_ptr<BlockOps> bops = config_.BlockOps();
  std::shared_ptr<blockChangesReader> changesReader = config_.BlockChangesReader();
  // Holds references into the objects owned by the three local pointers, which must therefore live
  // until decryption is over.
  const privateDataReaders readers{*codec_, crypto_->cryptoPure(), *bcache, *bops, keys_.mdKeys, config_.Mode(),
                                   changesReader.get(), *log_};
  // The view lives as long as this call: no fetch it starts keeps it.
  std::shared_ptr<const KeyMetadata> view(std::shared_ptr<const KeyMetadata>(), &md_);
  base::Bytes serialized(md_.GetSerializedPrivateMetadata().begin(), md_.GetSerializedPrivateMetadata().end());
  TARN_ASSIGN_OR_RETURN(PrivateMetadata pmd, decryptMDPrivateData(ctx_, readers, session_.UID, serialized, md_, view));
  md_.Data() = std::move(pmd);
  return {};
}

base::Result<RekeyOutcome> folderRekey::finishPrivate(const deviceChanges& changes) {
  if (!isWriter_) {
    // More remains for a writer when other users changed, a writer has a new device or a
    // generation is due. If this reader added a device while some writer lost one, the result
    // holds both a changed outcome and RekeyIncompleteError, and finish keeps both.
    if (!changes.newReaders.empty() || changes.addNewWriterDevice || incKeyGen_) {
      return finish(base::Result<RekeyOutcome>(RekeyOutcome{changes.addNewReaderDeviceForSelf, std::nullopt},
                                               base::Error(RekeyIncompleteError())));
    }
    return finish(RekeyOutcome{true, std::nullopt});
  }
  if (!incKeyGen_) return finish(RekeyOutcome{true, std::nullopt});
  return finish(addKeyGeneration());
}

base::Result<RekeyOutcome> folderRekey::addKeyGeneration() {
  const tlf::ID id = md_.TlfID();
  // A folder getting its first generation has no devices to revoke and goes straight to making
  // keys.
  if (currKeyGen_ >= kFirstKeyGen) {
    if (std::shared_ptr<Reporter> reporter = config_.Reporter()) {
      reporter->Notify(ctx_, rekeyNotification(*resolved_, false));
    }
    TARN_ASSIGN_OR_RETURN(ServerHalfRemovalInfo removal, md_.revokeRemovedDevices(wKeys_, rKeys_));
    // incKeyGen_ was set because a device or user was gone, so finding nothing to revoke
    // contradicts the earlier comparison and ends the rekey.
    if (removal.empty()) return base::NewError("Didn't revoke any devices, but indicated incrementing the key generation");
    for (const auto& [uid, info] : removal) {
      if (info.userRemoved) log_->CInfof(ctx_, "Rekey %s: removed user %s entirely", id, uid);
      for (const auto& [key, ids] : info.deviceServerHalfIDs) {
        log_->CInfof(ctx_, "Rekey %s: removing %d server key halves  for device %s of user %s", id, ids.size(), key,
                     uid);
        for (const TLFCryptKeyServerHalfID& halfID : ids) {
          // Old server halves go before the new generation is made. A failed delete ends the rekey
          // at once, and halves already deleted are not put back.
          TARN_RETURN_IF_ERROR(keyOps_->DeleteTLFCryptKeyServerHalf(ctx_, uid, key, halfID));
        }
      }
    }
  }
  TARN_ASSIGN_OR_RETURN(TLFKeys next, crypto_->cryptoPure().MakeRandomTLFKeys());
  tarncrypto::TLFCryptKey current;
  // The current key is needed only by folders that store their historic keys and already have a
  // generation; otherwise a default one is passed on.
  if (md_.StoresHistoricTLFCryptKeys() && currKeyGen_ >= kFirstKeyGen) {
    TARN_ASSIGN_OR_RETURN(current, keys_.lookup.getTLFCryptKeyForRekey(ctx_, md_, currKeyGen_, promptPaper_));
  }
  TARN_ASSIGN_OR_RETURN(UserDeviceKeyServerHalves halves,
                        md_.AddKeyGeneration(*codec_, crypto_->cryptoPure(), wKeys_, rKeys_, ephemeral_.Public,
                                             ephemeral_.Private, next.Public, next.Private, current, next.CryptKey));
  // The server halves are stored before the caller gets the outcome, so they are there when it
  // goes on to put the metadata.
  TARN_RETURN_IF_ERROR(keyOps_->PutTLFCryptKeyServerHalves(ctx_, halves));
  return RekeyOutcome{true, next.CryptKey};
}

base::Result<RekeyOutcome> folderRekey::finish(base::Result<RekeyOutcome> out) {
  // Any error but RekeyIncompleteError is passed on before the handle is written or the rekey
  // finalized. An incomplete rekey continues, because a reader's own additions still have to be
  // kept.
  if (out.error() && !base::isType<RekeyIncompleteError>(out.error())) return out;
  if (base::Error err = md_.updateFromTlfHandle(*codec_, *resolved_)) return err;
  // An incomplete result can hold a value too, and is finalized only if that value says the
  // metadata changed. The error is still returned at the end.
  if (out.has_value() && out.value().mdChanged) {
    if (base::Error err = md_.finalizeRekey(crypto_->cryptoPure())) return err;
  }
  return out;
}

base::Result<UserDevicePublicKeys> folderRekey::generateKeyMapForUsers(
    const std::vector<oxbeam1::UserOrTeamID>& ids) {
  UserDevicePublicKeys keys;
  std::shared_ptr<OxbeamService> service = config_.OxbeamService();
  for (const oxbeam1::UserOrTeamID& id : ids) {
    // A team among a private folder's users is not a stored handle this
    // system writes; it is refused rather than trusted.
    TARN_ASSIGN_OR_RETURN(oxbeam1::UID uid, id.AsUser());
    // Flushed first, so that the key lookup does not rely on a locally cached list that may lack a
    // new or removed device.
    if (service != nullptr) service->FlushUserFromLocalCache(ctx_, uid);
    TARN_ASSIGN_OR_RETURN(std::vector<tarncrypto::CryptPublicKey> devices, vevuv_->GetCryptPublicKeys(ctx_, uid));
    // Creates the entry even if the user has no devices. Such a user is still a member: their old
    // devices count as removed, but not the user as a whole.
    DevicePublicKeys& set = keys[uid];
    for (const tarncrypto::CryptPublicKey& k : devices) set[k] = true;
  }
  return keys;
}

userSet folderRekey::usersWithChangedDevices(const UserDevicePublicKeys& from, const UserDevicePublicKeys& against,
                                             const char* userText, const char* deviceText, bool logEachKey) {
  // Works in one direction only. With from {A: k1, k2} and against {A: k1}, k2 is missing and A is
  // returned; with the two swapped, the result is empty.
  userSet users;
  for (const auto& [uid, devices] : from) {
    auto other = against.find(uid);
    if (other == against.end()) {
      // The texts are format strings: userText takes folder and user, deviceText takes folder,
      // device key and user, in that order.
      log_->CInfof(ctx_, userText, md_.TlfID(), uid);
      users.insert(uid);
      continue;
    }
    for (const auto& [key, present] : devices) {
      if (logEachKey) log_->CDebugf(ctx_, "Checking key %v", key);
      if (other->second.count(key) == 0) {
        log_->CInfof(ctx_, deviceText, md_.TlfID(), key, uid);
        users.insert(uid);
        // One missing device is enough to include the user, so further ones are not logged.
        break;
      }
    }
  }
  return users;
}

userSet folderRekey::usersWithNewDevices(const UserDevicePublicKeys& oldKeys, const UserDevicePublicKeys& wanted) {
  // New means wanted but not stored, so the wanted keys are the ones walked through.
  return usersWithChangedDevices(wanted, oldKeys, "Rekey %s: adding new user %s",
                                 "Rekey %s: adding new device %s for user %s", true);
}

userSet folderRekey::usersWithRemovedDevices(const UserDevicePublicKeys& oldKeys,
                                             const UserDevicePublicKeys& wanted) {
  // The same comparison with the arguments swapped: stored but no longer wanted.
  return usersWithChangedDevices(oldKeys, wanted, "Rekey %s: removing user %s",
                                 "Rekey %s: removing device %s for user %s", false);
}

base::Error folderRekey::identifyUIDSets(const userSet& writers, const userSet& readers) {
  std::vector<oxbeam1::UserOrTeamID> ids;
  // A promoted reader is in both sets and so appears twice in the list.
  for (const oxbeam1::UID& u : writers) ids.push_back(u.AsUserOrTeam());
  for (const oxbeam1::UID& u : readers) ids.push_back(u.AsUserOrTeam());
  TARN_ASSIGN_OR_RETURN(base::Context ictx, makeExtendedIdentify(ctx_, oxbeam1::TLFIdentifyBehavior::TARN_REKEY));
  return identifyUserList(ictx, *vevuv_, *vevuv_, ids, md_.TlfID().Type());
}

base::Error folderRekey::updateKeyBundles(const std::vector<tarncrypto::TLFCryptKey>& tlfCryptKeys) {
  TARN_ASSIGN_OR_RETURN(std::vector<UserDeviceKeyServerHalves> halves,
                        md_.updateKeyBundles(crypto_->cryptoPure(), wKeys_, rKeys_, ephemeral_.Public,
                                             ephemeral_.Private, tlfCryptKeys));
  // There is one set of halves per element returned, and the first failed put ends the loop with
  // the earlier ones already stored.
  for (const UserDeviceKeyServerHalves& h : halves) TARN_RETURN_IF_ERROR(keyOps_->PutTLFCryptKeyServerHalves(ctx_, h));
  return {};
}

}  // namespace

base::Result<RekeyOutcome> rekeyFolder(const base::Context& ctx, Config& config, const rekeyKeys& keys,
                                       RootMetadata& md, bool promptPaper) {
  // The temporary lives until run returns, which is as long as its references to the arguments are
  // needed.
  return folderRekey(ctx, config, keys, md, promptPaper).run();
}

}  // namespace libtarn
