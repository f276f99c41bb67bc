/*
 * Finds a folder's key for a given generation. The getters go through getTLFCryptKey, which
 * settles public folders first, then checks the generation range, then tries the cache, and only
 * then turns to the team service or to device keys. For private folders a key is built from two
 * halves: a client half from the folder's metadata, opened with a device key, and a server half
 * fetched by its ID. Cache, crypto and key operations are taken from the config at each use, so
 * replacing one there takes effect on the next call.
 */
#include "libtarn/keys/key_manager_standard.h"

#include <utility>

#include "base/format.h"
#include "libob/errors/decrypt_errors.h"
#include "libob/errors/key_errors.h"
#include "libtarn/config/config.h"
#include "libtarn/crypto/crypto.h"
#include "libtarn/errors/errors.h"
#include "libtarn/keys/key_cache.h"
#include "libtarn/keys/key_ops.h"
#include "libtarn/kmd/key_metadata.h"
#include "libtarn/md/rekey_read_error.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"
#include "logger/single_context.h"

namespace libtarn {
namespace {

constexpr KeyGen kFirstValidKeyGen = 1;

// Looks at the root cause because the error may arrive wrapped. These two types mean that no
// available key opened the half, which a rekey may cure; other failures are passed on as they are.
bool IsServiceDecryptionError(const base::Error& err) {
  base::Error root = base::RootCause(err);
  return base::isType<libob::DecryptionError>(root) || base::isType<libob::NoSecretKeyError>(root);
}

}  // namespace

KeyManagerStandard::KeyManagerStandard(Config& config) : config_(config), log_(config.MakeLogger("")) {
  // Later code logs through log_ without a null check.
  if (!log_) log_ = logger::NewNull();
}

// Uses the generation the block was written under, which may be older than the folder's latest,
// and caches the result.
base::Result<tarncrypto::TLFCryptKey> KeyManagerStandard::GetTLFCryptKeyForBlockDecryption(const base::Context& ctx,
                                                                                           const KeyMetadata& kmd,
                                                                                           const BlockPointer& ptr) {
  return getTLFCryptKeyUsingCurrentDevice(ctx, kmd, ptr.KeyGen, true);
}

// A key already in the cache is used, but one that has to be worked out here is not added.
base::Result<tarncrypto::TLFCryptKey> KeyManagerStandard::GetTLFCryptKeyForEncryption(const base::Context& ctx,
                                                                                      const KeyMetadata& kmd) {
  return getTLFCryptKeyUsingCurrentDevice(ctx, kmd, kmd.LatestKeyGeneration(), false);
}

// The generation comes from one metadata object and the keys from another. If kmdToDecrypt is at
// generation 2 and kmdWithKeys at 3, generation 2 is looked up in the latter. The other way round,
// the request is beyond kmdWithKeys and gives NewKeyGenerationError.
base::Result<tarncrypto::TLFCryptKey> KeyManagerStandard::GetTLFCryptKeyForMDDecryption(
    const base::Context& ctx, const KeyMetadata& kmdToDecrypt, const KeyMetadata& kmdWithKeys) {
  return getTLFCryptKey(ctx, kmdWithKeys, kmdToDecrypt.LatestKeyGeneration(),
                        getTLFCryptKeyAnyDevice | getTLFCryptKeyDoCache);
}

// Generation g ends up at index g - 1.
base::Result<std::vector<tarncrypto::TLFCryptKey>> KeyManagerStandard::GetTLFCryptKeyOfAllGenerations(
    const base::Context& ctx, const KeyMetadata& kmd) {
  std::vector<tarncrypto::TLFCryptKey> keys;
  for (KeyGen g = kFirstValidKeyGen; g <= kmd.LatestKeyGeneration(); ++g) {
    base::Result<tarncrypto::TLFCryptKey> key = getTLFCryptKeyUsingCurrentDevice(ctx, kmd, g, true);
    // The keys found so far go back with the error: if generation 3 fails, the caller gets the
    // keys of 1 and 2 and the reason.
    if (!key.ok()) return base::Result<std::vector<tarncrypto::TLFCryptKey>>(std::move(keys), key.error());
    keys.push_back(*key);
  }
  return keys;
}

base::Result<tarncrypto::TLFCryptKey> KeyManagerStandard::getTLFCryptKeyUsingCurrentDevice(const base::Context& ctx,
                                                                                           const KeyMetadata& kmd,
                                                                                           KeyGen keyGen, bool cache) {
  // Leaves out the any-device flag, so only the session device's own entry is tried.
  return getTLFCryptKey(ctx, kmd, keyGen, cache ? getTLFCryptKeyDoCache : getTLFCryptKeyFlags{0});
}

base::Result<tarncrypto::TLFCryptKey> KeyManagerStandard::getTLFCryptKey(const base::Context& ctx,
                                                                         const KeyMetadata& kmd, KeyGen keyGen,
                                                                         getTLFCryptKeyFlags flags) {
  tlf::ID tlfID = kmd.TlfID();
  // Comes before the range checks, so a public folder gives its key whatever generation is asked
  // for.
  if (tlfID.Type() == tlf::Type::Public) return tarncrypto::PublicTLFCryptKey();
  // The two range errors tell callers different things. With latest generation 3, asking for 0 is
  // invalid, while asking for 4 means a generation newer than this metadata knows.
  if (keyGen < kFirstValidKeyGen) return base::Error(InvalidKeyGenerationError(tlfID, keyGen));
  if (keyGen > kmd.LatestKeyGeneration()) return base::Error(NewKeyGenerationError(tlfID, keyGen));

  std::shared_ptr<KeyCache> cache = config_.KeyCache();
  // The cache is read whatever the flags say; getTLFCryptKeyDoCache governs only writing.
  base::Result<tarncrypto::TLFCryptKey> cached = cache->GetTLFCryptKey(tlfID, keyGen);
  if (cached.ok()) return cached;
  // Only a miss leads on to the slower work. Any other cache error ends the call.
  if (!base::isType<KeyCacheMissError>(cached.error())) return cached.error();

  if (tlfID.Type() == tlf::Type::SingleTeam) return getTeamTLFCryptKey(ctx, kmd, keyGen, flags);

  TARN_ASSIGN_OR_RETURN(SessionInfo session, config_.VEVUV()->GetCurrentSession(ctx));
  TARN_ASSIGN_OR_RETURN(tarncrypto::TLFCryptKey key, getUnmaskedKey(ctx, kmd, keyGen, session, flags));
  // A failed put fails the whole call, even though the key was found.
  if (flags & getTLFCryptKeyDoCache) TARN_RETURN_IF_ERROR(cache->PutTLFCryptKey(tlfID, keyGen, key));
  return key;
}

// Team keys come ready from the service, so there are no halves to join and no device entry to
// look up. Of the flags, only the caching one matters here.
base::Result<tarncrypto::TLFCryptKey> KeyManagerStandard::getTeamTLFCryptKey(const base::Context& ctx,
                                                                             const KeyMetadata& kmd, KeyGen keyGen,
                                                                             getTLFCryptKeyFlags flags) {
  // The team is the handle's first resolved writer; the call fails if that ID is not a team's.
  TARN_ASSIGN_OR_RETURN(oxbeam1::TeamID tid, kmd.GetTlfHandle().FirstResolvedWriter().AsTeam());
  TARN_ASSIGN_OR_RETURN(TeamTLFCryptKeys team, config_.VEVUV()->GetTeamTLFCryptKeys(ctx, tid, keyGen));
  // The reply is keyed by generation and may lack the one asked for, so it is searched and not
  // indexed.
  auto it = team.keys.find(keyGen);
  if (it == team.keys.end()) return base::Error(InvalidKeyGenerationError(kmd.TlfID(), keyGen));
  if (flags & getTLFCryptKeyDoCache) {
    TARN_RETURN_IF_ERROR(config_.KeyCache()->PutTLFCryptKey(kmd.TlfID(), keyGen, it->second));
  }
  return it->second;
}

// Handles both ways a bundle can hold old keys. It first tries the wanted generation directly, and
// falls back to the latest one only when told that this generation has no entries per device.
base::Result<tarncrypto::TLFCryptKey> KeyManagerStandard::getUnmaskedKey(const base::Context& ctx,
                                                                         const KeyMetadata& kmd, KeyGen keyGen,
                                                                         const SessionInfo& session,
                                                                         getTLFCryptKeyFlags flags) {
  base::Result<TLFCryptKeyHalves> halves = getTLFCryptKeyParams(ctx, kmd, keyGen, session.UID, session.Name, flags);
  if (halves.ok()) return unmaskTLFCryptKey(ctx, *halves);
  // Any other error, such as a missing device entry, is final; going on to the latest generation
  // would hide it.
  if (!base::causeIs<TLFCryptKeyNotPerDeviceEncrypted>(halves.error())) return halves.error();

  // Only the latest generation is boxed per device; older keys are kept
  // encrypted with it.
  KeyGen latestGen = kmd.LatestKeyGeneration();
  // For generation 1 of 3, key 3 is taken from the cache or opened from its halves, and then
  // decrypts key 1. An opened key 3 is not cached here, whatever the flags say; the caller caches
  // only the generation it asked for.
  base::Result<tarncrypto::TLFCryptKey> latest = config_.KeyCache()->GetTLFCryptKey(kmd.TlfID(), latestGen);
  if (!latest.ok()) {
    if (!base::isType<KeyCacheMissError>(latest.error())) return latest.error();
    TARN_ASSIGN_OR_RETURN(TLFCryptKeyHalves latestHalves,
                          getTLFCryptKeyParams(ctx, kmd, latestGen, session.UID, session.Name, flags));
    latest = unmaskTLFCryptKey(ctx, latestHalves);
    if (!latest.ok()) return latest.error();
  }
  return kmd.GetHistoricTLFCryptKey(*config_.cryptoPure(), keyGen, *latest);
}

// Opens the client half and returns it with what is needed to fetch the matching server half: its
// ID and the public key of the device it belongs to.
base::Result<TLFCryptKeyHalves> KeyManagerStandard::getTLFCryptKeyParams(const base::Context& ctx,
                                                                         const KeyMetadata& kmd, KeyGen keyGen,
                                                                         const oxbeam1::UID& uid,
                                                                         const libob::NormalizedUsername& username,
                                                                         getTLFCryptKeyFlags flags) {
  if (flags & getTLFCryptKeyAnyDevice) {
    return getTLFCryptKeyParamsAnyDevice(ctx, kmd, keyGen, uid, username, (flags & getTLFCryptKeyPromptPaper) != 0);
  }
  std::shared_ptr<VEVUV> vevuv = config_.VEVUV();
  TARN_ASSIGN_OR_RETURN(SessionInfo session, vevuv->GetCurrentSession(ctx));
  // An error and "not found" differ. The error goes up unchanged, so getUnmaskedKey can recognise
  // TLFCryptKeyNotPerDeviceEncrypted, while a missing entry becomes a rekey read error below.
  TARN_ASSIGN_OR_RETURN(TLFCryptKeyParams info, kmd.GetTLFCryptKeyParams(keyGen, uid, session.CryptPublicKey));
  if (!info.found) {
    base::Error notFound = base::NewError(
        base::Format("could not find params for uid=%s device key=%s", uid.String(), session.CryptPublicKey.String()));
    return makeRekeyReadError(ctx, notFound, *vevuv, kmd, uid, username);
  }
  TARN_ASSIGN_OR_RETURN(tarncrypto::TLFCryptKeyClientHalf clientHalf,
                        config_.Crypto()->DecryptTLFCryptKeyClientHalf(ctx, info.ePubKey, info.clientHalf));
  return TLFCryptKeyHalves{clientHalf, info.serverHalfID, session.CryptPublicKey};
}

// Offers the crypto service an entry for each of the user's devices that has one, and lets it
// choose which to open.
base::Result<TLFCryptKeyHalves> KeyManagerStandard::getTLFCryptKeyParamsAnyDevice(
    const base::Context& ctx, const KeyMetadata& kmd, KeyGen keyGen, const oxbeam1::UID& uid,
    const libob::NormalizedUsername& username, bool promptPaper) {
  std::shared_ptr<VEVUV> vevuv = config_.VEVUV();
  TARN_ASSIGN_OR_RETURN(std::vector<tarncrypto::CryptPublicKey> publicKeys, vevuv->GetCryptPublicKeys(ctx, uid));
  std::vector<EncryptedTLFCryptKeyClientAndEphemeral> keys;
  std::vector<TLFCryptKeyServerHalfID> serverHalfIDs;
  // Maps a candidate's position back to `publicKeys`, as skipped devices leave gaps. If the user
  // has keys A, B and C but only B and C have entries, this holds {1, 2}, and candidate 0 is
  // publicKeys[1], or B.
  std::vector<size_t> publicKeyLookup;
  for (size_t i = 0; i < publicKeys.size(); ++i) {
    const tarncrypto::CryptPublicKey& k = publicKeys[i];
    base::Result<TLFCryptKeyParams> info = kmd.GetTLFCryptKeyParams(keyGen, uid, k);
    if (!info.ok()) {
      // Concerns the whole generation and not one device, so it is returned at once for
      // getUnmaskedKey to act on.
      if (base::causeIs<TLFCryptKeyNotPerDeviceEncrypted>(info.error())) return info.error();
      log_->CDebugf(ctx, "Got error for GetTLFCryptKeyParams(%d, %v, %v); skipping: %+v", keyGen, uid, k,
                    info.error());
      // One device's failure is not fatal, since another device's entry may still open.
      continue;
    }
    if (!info->found) {
      log_->CDebugf(ctx, "Could not find key info for(%d, %v, %v); skipping", keyGen, uid, k);
      continue;
    }
    // The three vectors grow together, so one index means the same device in each.
    keys.push_back(EncryptedTLFCryptKeyClientAndEphemeral{k, info->clientHalf, info->ePubKey});
    serverHalfIDs.push_back(info->serverHalfID);
    publicKeyLookup.push_back(i);
  }
  // With no candidates the crypto service is not called at all.
  if (keys.empty()) return makeRekeyReadError(ctx, base::NewError("no valid public keys found"), *vevuv, kmd, uid, username);

  base::Result<OpenedClientHalf> opened = config_.Crypto()->DecryptTLFCryptKeyClientHalfAny(ctx, keys, promptPaper);
  if (!opened.ok()) {
    if (!IsServiceDecryptionError(opened.error())) return opened.error();
    log_->CDebugf(ctx, "Got decryption error from service: %+v", opened.error());
    return makeRekeyReadError(ctx, opened.error(), *vevuv, kmd, uid, username);
  }
  // The service's index is outside input: never read past the candidates.
  if (opened->index < 0 || static_cast<size_t>(opened->index) >= keys.size()) {
    return base::NewError(
        base::Format("the service chose candidate %d of %d client halves", opened->index, keys.size()));
  }
  // The index counts candidates, not public keys: it fits serverHalfIDs directly but needs
  // publicKeyLookup to reach the device key.
  size_t chosen = static_cast<size_t>(opened->index);
  return TLFCryptKeyHalves{opened->clientHalf, serverHalfIDs[chosen], publicKeys[publicKeyLookup[chosen]]};
}

// Reached only once a client half is open, so a device that cannot open one costs no server fetch.
// Both halves must belong to the same device entry, or the result is not the folder's key.
base::Result<tarncrypto::TLFCryptKey> KeyManagerStandard::unmaskTLFCryptKey(const base::Context& ctx,
                                                                            const TLFCryptKeyHalves& halves) {
  TARN_ASSIGN_OR_RETURN(
      tarncrypto::TLFCryptKeyServerHalf serverHalf,
      config_.KeyOps()->GetTLFCryptKeyServerHalf(ctx, halves.serverHalfID, halves.cryptPublicKey));
  return tarncrypto::UnmaskTLFCryptKey(serverHalf, halves.clientHalf);
}

// The manager refers to `config` and does not own it, so the config must outlive the returned
// object.
std::shared_ptr<KeyManager> NewKeyManagerStandard(Config& config) {
  return std::make_shared<KeyManagerStandard>(config);
}

}  // namespace libtarn
