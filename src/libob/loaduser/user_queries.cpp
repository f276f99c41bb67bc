// What the rest of the library asks of a loaded user: keys, devices, the
// self-signature, the links of its chain and its tracks.
#include "base/format.h"
#include "libob/env/env.h"
#include "libob/errors/login_errors.h"
#include "libob/errors/sig_errors.h"
#include "libob/loaduser/user_standard.h"
#include "libob/tracking/local_track.h"
#include "libob/util/trace.h"
#include "logger/logger.h"

namespace libob {

// Without a computed key family the list is empty and no error is reported. The filter,
// fingerprint, KID and proof set methods all build on this, so they come out without PGP keys in
// the same way.
std::vector<std::shared_ptr<GenericKey>> UserStandard::GetActivePGPKeys(bool sibkeys_only) const {
  std::shared_ptr<ComputedKeyFamilyStandard> ckf = GetComputedKeyFamilyStandard();
  if (ckf == nullptr) return {};
  return ckf->GetActivePGPKeys(sibkeys_only);
}

std::vector<std::shared_ptr<GenericKey>> UserStandard::FilterActivePGPKeys(bool sibkeys_only,
                                                                          std::string_view query) const {
  std::vector<std::shared_ptr<GenericKey>> out;
  // The list is a temporary that lives until the loop ends and belongs to nobody else, so matching
  // keys can be moved out of it.
  for (std::shared_ptr<GenericKey>& key : GetActivePGPKeys(sibkeys_only)) {
    if (KeyMatchesQuery(*key, query, false)) out.push_back(std::move(key));
  }
  return out;
}

std::vector<PGPFingerprint> UserStandard::GetActivePGPFingerprints(bool sibkeys_only) const {
  std::vector<PGPFingerprint> out;
  for (const std::shared_ptr<GenericKey>& key : GetActivePGPKeys(sibkeys_only)) {
    // Keys that report no fingerprint are left out, so the result can be shorter than the list of
    // keys and their positions need not agree.
    if (std::optional<PGPFingerprint> fp = key->GetFingerprintP()) out.push_back(*fp);
  }
  return out;
}

std::vector<oxbeam1::KID> UserStandard::GetActivePGPKIDs(bool sibkeys_only) const {
  std::vector<oxbeam1::KID> out;
  for (const std::shared_ptr<GenericKey>& key : GetActivePGPKeys(sibkeys_only)) out.push_back(key->GetKID());
  return out;
}

// The ID comes from this machine's settings for the user's name, not from the chain. It can be
// absent, so callers check Exists first.
oxbeam1::DeviceID UserStandard::CurrentDeviceID() const {
  return G().GetEnv().GetDeviceIDForUsername(GetNormalizedName());
}

// The device is checked before the key family, so when both are missing the error is
// NotProvisionedError. GetDeviceSubkey checks in the opposite order and reports the key family.
base::Result<std::shared_ptr<GenericKey>> UserStandard::GetDeviceSibkey() const {
  oxbeam1::DeviceID device = CurrentDeviceID();
  if (!device.Exists()) return NotProvisionedError();
  std::shared_ptr<ComputedKeyFamilyStandard> ckf = GetComputedKeyFamilyStandard();
  if (ckf == nullptr) return KeyFamilyError("no key family available");
  return ckf->GetSibkeyForDevice(device);
}

base::Result<std::shared_ptr<GenericKey>> UserStandard::GetDeviceSubkey() const {
  std::shared_ptr<ComputedKeyFamilyStandard> ckf = GetComputedKeyFamilyStandard();
  if (ckf == nullptr) return KeyFamilyError("no key family available");
  oxbeam1::DeviceID device = CurrentDeviceID();
  if (!device.Exists()) return NotProvisionedError();
  return ckf->GetEncryptionSubkeyForDevice(device);
}

bool UserStandard::HasEncryptionSubkey() const {
  std::shared_ptr<ComputedKeyFamilyStandard> ckf = GetComputedKeyFamilyStandard();
  return ckf != nullptr && ckf->HasActiveEncryptionSubkey();
}

// With no eldest KID the answer is false whatever the key family holds; otherwise the family
// decides. The log records each way out.
bool UserStandard::HasActiveKey() const {
  auto log = G().GetLog();
  bool ret = false;
  log->Debug("+ HasActiveKey");
  // Runs when the method returns and reads ret by reference, so ret must hold the answer by then.
  TraceExit exit([&] { log->Debug("- HasActiveKey -> %v", ret); });
  if (!GetEldestKID().Exists()) {
    log->Debug("| no eldest KID; must have reset or be new");
    return ret;
  }
  if (std::shared_ptr<ComputedKeyFamilyStandard> ckf = GetComputedKeyFamilyStandard()) {
    log->Debug("| Checking user's ComputedKeyFamily");
    // Assigns before returning, so that the exit line logs the real answer and not the initial
    // false.
    return ret = ckf->HasActiveKey();
  }
  // No computed family was available, so the answer stays false. The checks from here on only log
  // which part was missing.
  if (sigChainMem == nullptr) {
    log->Debug("User HasActiveKey: sig chain is nil");
  } else if (sigChainMem->GetComputedKeyInfos() == nullptr) {
    log->Debug("User HasActiveKey: comp key infos is nil");
  }
  if (keyFamily == nullptr) log->Debug("User HasActiveKey: keyFamily is nil");
  return ret;
}

// Either proof is enough: the identity table is asked first, with both name and UID, and then the
// keys, which are searched for the name alone. It fails only when neither has one.
base::Error UserStandard::VerifySelfSig() const {
  auto log = G().GetLog();
  log->Debug("+ VerifySelfSig for user %s", name);
  if (idTable != nullptr && idTable->VerifySelfSig(GetNormalizedName(), id)) {
    log->Debug("- VerifySelfSig via SigChain");
    return {};
  }
  if (VerifySelfSigByKey()) {
    log->Debug("- VerifySelfSig via Key");
    return {};
  }
  log->Debug("- VerifySelfSig failed");
  return base::NewError(base::Format("Failed to find a self-signature for %s", name));
}

bool UserStandard::VerifySelfSigByKey() const {
  std::shared_ptr<ComputedKeyFamilyStandard> ckf = GetComputedKeyFamilyStandard();
  return ckf != nullptr && ckf->FindOxbeamName(name);
}

// A missing family and an unknown device are both errors, each with its own text.
base::Result<std::shared_ptr<Device>> UserStandard::GetDevice(const oxbeam1::DeviceID& device) const {
  std::shared_ptr<ComputedKeyFamilyStandard> ckf = GetComputedKeyFamilyStandard();
  if (ckf == nullptr) return base::NewError("no computed key family");
  const auto& devices = ckf->cki()->Devices;
  auto it = devices.find(device);
  if (it == devices.end()) return base::NewError(base::Format("device %s doesn't exist", device));
  return it->second;
}

base::Result<std::vector<std::string>> UserStandard::DeviceNames() const {
  std::shared_ptr<ComputedKeyFamilyStandard> ckf = GetComputedKeyFamilyStandard();
  if (ckf == nullptr) return base::NewError("no computed key family");
  if (ckf->cki() == nullptr) return base::NewError("no computed key infos");
  std::vector<std::string> out;
  for (const auto& [id, device] : ckf->cki()->Devices) {
    // Devices without a description are skipped, so there can be fewer names than devices.
    if (device != nullptr && device->Description) out.push_back(*device->Description);
  }
  return out;
}

// A device counts when the family yields a sibkey for it. Whatever error that lookup gives reads
// as false here.
bool UserStandard::HasDeviceInCurrentInstall(const oxbeam1::DeviceID& device) const {
  std::shared_ptr<ComputedKeyFamilyStandard> ckf = GetComputedKeyFamilyStandard();
  return ckf != nullptr && ckf->GetSibkeyForDevice(device).ok();
}

bool UserStandard::HasCurrentDeviceInCurrentInstall() const {
  oxbeam1::DeviceID device = CurrentDeviceID();
  return device.Exists() && HasDeviceInCurrentInstall(device);
}

// A missing chain and a missing link both give an empty ID, so callers cannot tell the two apart.
oxbeam1::SigID UserStandard::GetSigIDFromSeqno(oxbeam1::Seqno seqno) const {
  if (sigChainMem == nullptr) return {};
  std::shared_ptr<ChainLink> link = sigChainMem->GetLinkFromSeqno(seqno);
  return link ? link->GetSigID() : oxbeam1::SigID();
}

std::shared_ptr<ChainLink> UserStandard::LinkFromSigID(const oxbeam1::SigID& sig) const {
  return sigChainMem ? sigChainMem->GetLinkFromSigID(sig) : nullptr;
}

// The value is never false: an unknown or revoked signature is an error. Callers must therefore
// look at the error, which also says which of the two it was.
base::Result<bool> UserStandard::IsSigIDActive(const oxbeam1::SigID& sig) const {
  if (sigChainMem == nullptr) return base::NewError("User's sig chain is nil.");
  std::shared_ptr<ChainLink> link = sigChainMem->GetLinkFromSigID(sig);
  if (link == nullptr) return base::NewError(base::Format("Signature with ID '%s' does not exist.", sig));
  if (link->revoked) return base::NewError(base::Format("Signature ID '%s' is already revoked.", sig));
  return true;
}

base::Result<oxbeam1::SigID> UserStandard::SigIDSearch(std::string_view query) const {
  if (sigChainMem == nullptr) return base::NewError("User's sig chain is nil.");
  std::shared_ptr<ChainLink> link = sigChainMem->GetLinkFromSigIDQuery(query);
  // The query is quoted with %q, so quotes inside it are escaped in the message.
  if (link == nullptr) return base::NewError(base::Format("Signature matching query %q does not exist.", query));
  if (link->revoked) {
    // Names the full ID of the link that was found, since the query may have been only part of it.
    return base::NewError(base::Format("Signature ID '%s' is already revoked.", link->GetSigID()));
  }
  return link->GetSigID();
}

void UserStandard::SigChainDump(std::ostream& out) const {
  if (sigChainMem != nullptr) sigChainMem->Dump(out);
}

base::Result<std::shared_ptr<TrackChainLink>> UserStandard::TrackChainLinkFor(const NormalizedUsername& whom,
                                                                              const oxbeam1::UID& uid) const {
  const base::Context& ctx = G().GetNetContext();
  auto log = G().GetLog();
  log->CDebugf(ctx, "+ TrackChainLinkFor for %s", uid);
  // No identity table counts as a success with no link, so the local track can still be used and
  // no chain error is passed on.
  base::Result<std::shared_ptr<TrackChainLink>> remote =
      idTable == nullptr ? std::shared_ptr<TrackChainLink>() : idTable->TrackChainLinkFor(whom, uid);
  // The chain's link and its error go in side by side, and the link is null whenever there is an
  // error. The libob:: prefix is needed because the plain name would find this method and not the
  // free function.
  base::Result<std::shared_ptr<TrackChainLink>> link = libob::TrackChainLinkFor(
      ctx, id, uid, remote.has_value() ? *remote : nullptr, remote.error(), G());
  log->CDebugf(ctx, "- TrackChainLinkFor for %s", uid);
  return link;
}

// Chooses between the chain's track and the local one. A single error is dropped and the other
// side's answer stands, even when that answer is null; when both fail, the chain's error is
// returned. With both present the later creation time wins: a chain track made 5 seconds ago beats
// a local one made 10 seconds ago.
base::Result<std::shared_ptr<TrackChainLink>> TrackChainLinkFor(const base::Context& ctx,
                                                                const oxbeam1::UID& follower,
                                                                const oxbeam1::UID& followed,
                                                                std::shared_ptr<TrackChainLink> remote,
                                                                const base::Error& remote_err, GlobalContext& g) {
  auto log = g.GetLog();
  base::Result<std::shared_ptr<TrackChainLink>> found = LocalTrackChainLinkFor(follower, followed, ctx, g);
  std::shared_ptr<TrackChainLink> local = found.has_value() ? *found : nullptr;
  log->CDebugf(ctx, "| Load remote -> %v", remote != nullptr);
  log->CDebugf(ctx, "| Load local -> %v", local != nullptr);
  if (remote_err && found.error()) return remote_err;
  if (local == nullptr) return remote;
  if (remote == nullptr) {
    // The first value is true when the track has no temporary expiry.
    log->CDebugf(ctx, "local expire %v: %s", local->GetTmpExpireTime().IsZero(), local->GetTmpExpireTime());
    return local;
  }
  // Strictly greater, so equal times fall through to the local track.
  if (remote->GetCTime() > local->GetCTime()) {
    log->CDebugf(ctx, "| Returning newer remote");
    return remote;
  }
  return local;
}

// The name is ignored; the track is looked up by the two UIDs alone.
base::Result<std::shared_ptr<TrackChainLink>> UserStandard::TmpTrackChainLinkFor(const NormalizedUsername&,
                                                                                 const oxbeam1::UID& uid) const {
  return libob::TmpTrackChainLinkFor(G().GetNetContext(), id, uid, G());
}

base::Result<std::shared_ptr<TrackChainLink>> TmpTrackChainLinkFor(const base::Context& ctx,
                                                                   const oxbeam1::UID& follower,
                                                                   const oxbeam1::UID& followed, GlobalContext& g) {
  auto log = g.GetLog();
  log->CDebugf(ctx, "+ TmpTrackChainLinkFor for %s", followed);
  base::Result<std::shared_ptr<TrackChainLink>> link = LocalTmpTrackChainLinkFor(follower, followed, ctx, g);
  // A lookup can succeed and still hold null, so both are checked before the link counts as found;
  // the error is logged separately.
  const bool found = link.has_value() && *link != nullptr;
  log->CDebugf(ctx, "- TmpTrackChainLinkFor for %s -> %v, %v", followed, found, link.error());
  return link;
}

ProofSet UserStandard::BaseProofSet() const {
  ProofSet out;
  out.Add(Proof{.Key = "oxbeam", .Value = name});
  out.Add(Proof{.Key = "uid", .Value = id.String()});
  // Passes true to take sibkeys only, so a PGP subkey adds no proof. A user without keys still
  // gets the two entries above.
  for (const PGPFingerprint& fp : GetActivePGPFingerprints(true)) out.Add(Proof{.Key = "pgp", .Value = fp.String()});
  return out;
}

}  // namespace libob
