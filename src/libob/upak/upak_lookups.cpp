// The lookups of the user-plus-keys loader. Those after a key or a device load
// once from the cache and, when the answer lacks it, once more from the
// server, so that a key added since the record was cached is still found.
#include "base/format.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/identify_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/resolver/resolver.h"
#include "libob/upak/cached_upak_loader.h"
#include "logger/logger.h"
#include "protocol/oxbeam1/upak_convert.h"
#include "protocol/oxbeam1/upak_lookup.h"

namespace libob {

namespace {

LoadUserArg lookupArg(const base::Context& ctx, const oxbeam1::UID& uid) {
  LoadUserArg arg;
  arg.uid = uid;
  arg.ctx = ctx;
  return arg;
}

base::Error nilUserError() { return base::NewError("Nil user, nil error from LoadUser"); }

// Key algorithm types of PGP keys, read from a KID's second byte.
bool isPGPKeyType(int type) {
  // The type alone decides the search in CheckKID: KID 0101dd has type 0x01 and counts as PGP,
  // while 0120aa has type 0x20, falls to the default and is looked for among device keys.
  switch (type) {
    case 0x00:
    case 0x01:
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x16:
      return true;
    default:
      return false;
  }
}

// Empty for a key without a revocation. Otherwise it joins the revocation's clock time with the
// seqno of the merkle root its signature names: Time 1500000000123 and Seqno 77 give Unix
// 1500000000123 and Chain 77.
std::optional<oxbeam1::OxbeamTime> revocationTime(const oxbeam1::PublicKeyV2NaCl& key) {
  if (!key.Base.Revocation) return std::nullopt;
  return oxbeam1::OxbeamTime{.Unix = key.Base.Revocation->Time, .Chain = key.Base.Revocation->PrevMerkleRootSigned.Seqno};
}

}  // namespace

// Works on a record already in hand and never loads. A PGP KID can set nothing but found; for
// other KIDs revokedAt and deleted are filled in too. An unknown KID is not an error: the result
// keeps its defaults.
UPAKKIDCheck CheckKID(const UPAKRecord& upak, const oxbeam1::KID& kid) {
  UPAKKIDCheck out;
  if (isPGPKeyType(kid.GetKeyType())) {
    for (const auto& [id, key] : upak.Current.PGPKeys) {
      if (key.Base.Kid == kid) out.found = true;
    }
    return out;
  }
  // Writes into out instead of returning, so that the calls below build one answer over all
  // incarnations. A revoked key still counts as found. A match in a past incarnation also sets
  // deleted, and no later call clears it.
  auto check = [&](const oxbeam1::UserPlusKeysV2& incarnation, bool past) {
    for (const auto& [id, key] : incarnation.DeviceKeys) {
      if (key.Base.Kid != kid) continue;
      out.found = true;
      out.revokedAt = revocationTime(key);
      if (past) out.deleted = true;
    }
  };
  check(upak.Current, false);
  for (const oxbeam1::UserPlusKeysV2& past : upak.PastIncarnations) check(past, true);
  return out;
}

// Fails with an error only when neither list holds the device. A revoked key is a success, told
// apart by revoked being set, so callers that need a live key must check that field.
base::Result<UPAKDeviceKey> extractDeviceKey(const oxbeam1::UserPlusAllKeys& upak, const oxbeam1::DeviceID& device) {
  UPAKDeviceKey out;
  for (const oxbeam1::RevokedKey& revoked : upak.Base.RevokedDeviceKeys) {
    if (revoked.Key.DeviceID != device) continue;
    out.key = revoked.Key;
    out.revoked = revoked;
  }
  // This loop must come after the one over revoked keys: a live key replaces a revoked one of the
  // same device and clears its revocation. In the other order a device given a new key would be
  // reported as revoked.
  for (const oxbeam1::PublicKey& key : upak.Base.DeviceKeys) {
    if (key.DeviceID != device) continue;
    out.key = key;
    out.revoked.reset();
  }
  if (!out.key) {
    return base::NewError(base::Format("device not found for %s", base::Format("%s:%s", upak.Base.Uid, device)));
  }
  return out;
}

// Gives the version-1 form of what LoadV2 loads. A result here can hold a value and an error at
// once, so it tests has_value() and not ok(), and passes the error on beside the converted record.
base::Result<UPAKLoaded<oxbeam1::UserPlusAllKeys>> CachedUPAKLoader::Load(const LoadUserArg& arg) {
  base::Result<UPAKLoaded<UPAKRecord>> v2 = loadWithInfo(arg, nullptr, nullptr, true);
  if (!v2.has_value()) return v2.error();
  UPAKLoaded<oxbeam1::UserPlusAllKeys> out{.upak = nullptr, .user = v2->user};
  // A missing record stays null instead of being converted, so callers must check upak even when
  // the load succeeded.
  if (v2->upak != nullptr) out.upak = std::make_shared<oxbeam1::UserPlusAllKeys>(oxbeam1::UPAKFromUPKV2AI(*v2->upak));
  return base::Result<UPAKLoaded<oxbeam1::UserPlusAllKeys>>(std::move(out), v2.error());
}

base::Result<UPAKLoaded<UPAKRecord>> CachedUPAKLoader::LoadV2(const LoadUserArg& arg) {
  return loadWithInfo(arg, nullptr, nullptr, true);
}

// Returns the whole key set, not the one key: when poll_for is still missing after the polled
// load, the newer set is returned without an error, and the caller has to look for the key itself.
// Without a poll_for the first load is the answer.
base::Result<oxbeam1::UserPlusKeys> CachedUPAKLoader::LoadUserPlusKeys(const base::Context& ctx,
                                                                       const oxbeam1::UID& uid,
                                                                       const oxbeam1::KID& poll_for) {
  if (!uid.Exists()) return NoUIDError();
  LoadUserArg arg = lookupArg(ctx, uid);
  arg.public_key_optional = true;
  std::optional<oxbeam1::UserPlusKeys> first;
  for (bool force_poll : {false, true}) {
    arg.force_poll = force_poll;
    base::Result<UPAKLoaded<oxbeam1::UserPlusAllKeys>> loaded = Load(arg);
    if (!loaded.ok()) {
      // The polled load failed, but the first one gave a usable record. It goes back together with
      // the error, so ok() is false while has_value() is true.
      if (first) return base::Result<oxbeam1::UserPlusKeys>(*first, loaded.error());
      return loaded.error();
    }
    if (loaded->upak == nullptr) return nilUserError();
    oxbeam1::UserPlusKeys base = loaded->upak->Base;
    if (!poll_for.Exists() || oxbeam1::FindKID(base, poll_for)) return base;
    if (force_poll) return base;
    first = std::move(base);
  }
  return nilUserError();  // not reached: the second attempt always answers
}

// A KID that no incarnation holds is not an error: key and incarnation stay empty and linkMap
// comes from the second load. If that second load fails, its error is returned alone, without the
// first load's map.
base::Result<UPAKKeyV2> CachedUPAKLoader::LoadKeyV2(const base::Context& ctx, const oxbeam1::UID& uid,
                                                    const oxbeam1::KID& kid) {
  if (!uid.Exists()) return NoUIDError();
  LoadUserArg arg = lookupArg(ctx, uid);
  arg.public_key_optional = true;
  UPAKKeyV2 out;
  for (bool force_poll : {false, true}) {
    arg.force_poll = force_poll;
    base::Result<UPAKLoaded<UPAKRecord>> loaded = LoadV2(arg);
    if (!loaded.ok()) return loaded.error();
    if (loaded->upak == nullptr) return nilUserError();
    // Set before the search, so that the map is there even when the key is not found, and matches
    // the record searched last.
    out.linkMap = loaded->upak->SeqnoLinkIDs;
    if (auto found = oxbeam1::FindKID(*loaded->upak, kid)) {
      out.incarnation = std::move(found->first);
      out.key = std::move(found->second);
      return out;
    }
  }
  return out;
}

// Differs from the lookups by KID in two ways: public_key_optional keeps its default, and a device
// that is missing after both loads is an error. That error comes with a value whose upak is the
// last record loaded.
base::Result<UPAKDeviceKey> CachedUPAKLoader::LoadDeviceKey(const base::Context& ctx, const oxbeam1::UID& uid,
                                                            const oxbeam1::DeviceID& device) {
  LoadUserArg arg = lookupArg(ctx, uid);
  CachedUserLoadInfo info;
  base::Result<UPAKLoaded<UPAKRecord>> loaded = loadWithInfo(arg, &info, nullptr, false);
  for (bool second : {false, true}) {
    if (!loaded.ok()) return loaded.error();
    if (loaded->upak == nullptr) return nilUserError();
    auto v1 = std::make_shared<oxbeam1::UserPlusAllKeys>(oxbeam1::UPAKFromUPKV2AI(*loaded->upak));
    base::Result<UPAKDeviceKey> key = extractDeviceKey(*v1, device);
    if (key.ok() || second) {
      // On failure only upak is filled in; key and revoked stay empty.
      UPAKDeviceKey out = key.ok() ? std::move(key).value() : UPAKDeviceKey();
      out.upak = v1;
      return base::Result<UPAKDeviceKey>(std::move(out), key.error());
    }
    // Prepares the second round. A failed load is caught by the checks at the top of the loop.
    arg.force_poll = true;
    loaded = loadWithInfo(arg, nullptr, nullptr, false);
  }
  return nilUserError();  // not reached
}

// Loads a second time only if the first answer came from the cache without any word from the
// server. The retry uses force_reload where the other lookups use force_poll.
base::Result<UPAKKIDCheck> CachedUPAKLoader::CheckKIDForUID(const base::Context& ctx, const oxbeam1::UID& uid,
                                                            const oxbeam1::KID& kid) {
  LoadUserArg arg = lookupArg(ctx, uid);
  arg.public_key_optional = true;
  CachedUserLoadInfo info;
  base::Result<UPAKLoaded<UPAKRecord>> loaded = loadWithInfo(arg, &info, nullptr, false);
  if (!loaded.ok()) return loaded.error();
  if (loaded->upak == nullptr) return nilUserError();
  const UPAKKIDCheck check = CheckKID(*loaded->upak, kid);
  // LoadedLeaf or LoadedUser means that this very call already asked the server, so a missing key
  // is taken as really missing and a reload is spared.
  if (check.found || info.LoadedLeaf || info.LoadedUser) return check;
  // Answered from the cache alone: a key added since may be missing.
  arg.force_reload = true;
  loaded = loadWithInfo(arg, nullptr, nullptr, false);
  if (!loaded.ok()) return loaded.error();
  if (loaded->upak == nullptr) return nilUserError();
  return CheckKID(*loaded->upak, kid);
}

// Accepts a stale record, trading freshness of the name for fewer requests. The name is copied out
// by the accessor; on failure it is returned beside the error and is empty if the accessor never
// ran.
base::Result<NormalizedUsername> CachedUPAKLoader::LookupUsername(const base::Context& ctx, const oxbeam1::UID& uid) {
  LoadUserArg arg = lookupArg(ctx, uid);
  arg.stale_ok = true;
  NormalizedUsername name;
  CachedUserLoadInfo info;
  base::Result<UPAKLoaded<UPAKRecord>> loaded = loadWithInfo(arg, &info, [&](const UPAKRecord& upak) {
    name = NewNormalizedUsername(upak.Current.Username);
    return base::Error();
  }, false);
  if (!loaded.ok()) return base::Result<NormalizedUsername>(name, loaded.error());
  return name;
}

base::Result<oxbeam1::UID> CachedUPAKLoader::LookupUID(const base::Context& ctx, const NormalizedUsername& name) {
  // The cast gives null both when there is no resolver and when it is of another type.
  auto* resolver = dynamic_cast<ResolverImpl*>(G().GetResolver().get());
  if (resolver == nullptr) return base::NewError("no resolver in this program");
  const ResolveResult resolved = resolver->Resolve(name.String());
  if (resolved.GetError()) return resolved.GetError();
  const oxbeam1::UID uid = resolved.GetUID();
  TARN_ASSIGN_OR_RETURN(NormalizedUsername loaded, LookupUsername(ctx, uid));
  // The resolver's answer is checked against the name in the UID's own record. If alice resolves
  // to a UID whose record says alicia, the call fails instead of returning that UID.
  if (loaded.String() == name.String()) return uid;
  G().GetLog()->CWarningf(ctx, "Unexpected mismatched usernames (uid=%s): %s != %s", uid, name.String(),
                          loaded.String());
  return BadUsernameError(name.String());
}

base::Result<UPAKUsernameAndDevice> CachedUPAKLoader::LookupUsernameAndDevice(const base::Context& ctx,
                                                                              const oxbeam1::UID& uid,
                                                                              const oxbeam1::DeviceID& device) {
  LoadUserArg arg = lookupArg(ctx, uid);
  UPAKUsernameAndDevice out;
  bool found = false;
  // Leaves out untouched unless the device is in the record, so found alone says whether out may
  // be used.
  const UPAKAccessor take = [&](const UPAKRecord& upak) {
    if (std::optional<oxbeam1::PublicKeyV2NaCl> key = oxbeam1::FindDevice(upak, device)) {
      out = UPAKUsernameAndDevice{.username = NewNormalizedUsername(upak.Current.Username),
                                  .deviceName = key->DeviceDescription,
                                  .deviceType = key->DeviceType};
      found = true;
    }
    return base::Error();
  };
  // The stale record is tried first because it may answer without the server; only a miss pays for
  // the second, fresh load.
  for (bool stale_ok : {true, false}) {
    arg.stale_ok = stale_ok;
    (void)loadWithInfo(arg, nullptr, take, false);  // a failed load simply finds no device
    if (found) return out;
  }
  return NotFoundError(base::Format("UID/Device pair %s/%s not found", uid, device));
}

// The list keeps the order of the version-1 record's RemoteTracks. A load that succeeds without a
// record gives an empty list, not an error.
base::Result<std::vector<oxbeam1::UID>> CachedUPAKLoader::ListFollowedUIDs(const oxbeam1::UID& uid) {
  LoadUserArg arg;
  arg.uid = uid;
  TARN_ASSIGN_OR_RETURN(UPAKLoaded<oxbeam1::UserPlusAllKeys> loaded, Load(arg));
  std::vector<oxbeam1::UID> out;
  if (loaded.upak == nullptr) return out;
  for (const oxbeam1::RemoteTrack& track : loaded.upak->RemoteTracks) out.push_back(track.Uid);
  return out;
}

}  // namespace libob
