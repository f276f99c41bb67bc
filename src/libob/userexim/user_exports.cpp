/*
 * Builds the protocol summaries of a loaded user. The version-1 forms nest: the all-keys form
 * wraps the user-plus-keys form, which in turn ends with the version vector. The version-2 form
 * walks the signature chain instead, running exportUPKV2Incarnation once for each past subchain
 * and once for the current state, then adds tracks and link IDs. Only this last form can fail,
 * when the chain's structure doesn't hold.
 */
#include "libob/userexim/user_exports.h"

#include <algorithm>

#include "base/error.h"
#include "base/format.h"
#include "libob/naclwrap/key_ids.h"
#include "libob/userexim/key_exports.h"

namespace libob {

oxbeam1::User Export(const UserStandard& u) { return oxbeam1::User{.Uid = u.id, .Username = u.name}; }

oxbeam1::UserVersionVector ExportToVersionVector(const UserStandard& u) {
  oxbeam1::UserVersionVector out;
  base::Result<int64_t> id_version = u.GetIDVersion();
  // A missing version counts as 0: the vector only orders cached copies.
  out.Id = id_version.ok() ? *id_version : 0;
  out.SigHints = u.GetSigHintsVersion();
  out.SigChain = u.GetSigChainLastKnownSeqno();
  out.CachedAt = 0;
  return out;
}

oxbeam1::UserPlusKeys ExportToUserPlusKeys(const UserStandard& u) {
  oxbeam1::UserPlusKeys out;
  out.Uid = u.id;
  out.Username = u.name;
  // Without a loaded chain the eldest seqno is 0.
  out.EldestSeqno = u.sigChainMem ? u.sigChainMem->currentSubchainStart : 0;
  // A user without a computed key family still exports, with empty key lists and a PGP count of 0.
  if (std::shared_ptr<ComputedKeyFamilyStandard> ckf = u.GetComputedKeyFamilyStandard()) {
    DeviceKeysExport device = ExportDeviceKeys(*ckf);
    out.DeviceKeys = std::move(device.keys);
    out.PGPKeyCount = device.pgp_key_count;
    out.RevokedDeviceKeys = ExportRevokedDeviceKeys(*ckf);
    out.DeletedDeviceKeys = ExportDeletedDeviceKeys(*ckf);
    out.PerUserKeys = ExportPerUserKeys(*ckf);
  }
  out.Uvv = ExportToVersionVector(u);
  return out;
}

oxbeam1::UserPlusAllKeys ExportToUserPlusAllKeys(const UserStandard& u) {
  oxbeam1::UserPlusAllKeys out;
  out.Base = ExportToUserPlusKeys(u);
  // The base gives PGP keys only as a number; their records are added here.
  if (std::shared_ptr<ComputedKeyFamilyStandard> ckf = u.GetComputedKeyFamilyStandard()) {
    out.PGPKeys = ExportAllPGPKeys(*ckf);
  }
  out.RemoteTracks = ExportRemoteTracks(u);
  return out;
}

std::string Export(const LinkID& id) { return id.String(); }

oxbeam1::RemoteTrack Export(const TrackChainLink& track) {
  return oxbeam1::RemoteTrack{.Username = track.whomUsername.String(),
                              .Uid = track.whomUID,
                              .LinkID = oxbeam1::LinkID(Export(track.Link().GetLinkID()))};
}

std::vector<oxbeam1::RemoteTrack> ExportRemoteTracks(const UserStandard& u) {
  std::vector<oxbeam1::RemoteTrack> out;
  // A user without an ID table has no tracks to list, which is not an error.
  if (u.idTable == nullptr) return out;
  for (const auto& track : u.idTable->GetTrackList()) {
    if (track != nullptr) out.push_back(Export(*track));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Username < b.Username; });
  return out;
}

oxbeam1::UserPlusKeysV2 exportUPKV2Incarnation(const ComputedKeyInfos* cki, const oxbeam1::UID& uid,
                                               const std::string& username, oxbeam1::Seqno eldest_seqno,
                                               const KeyFamily* kf) {
  oxbeam1::UserPlusKeysV2 out;
  out.Uid = uid;
  out.Username = username;
  out.EldestSeqno = eldest_seqno;
  if (cki == nullptr) return out;
  out.PerUserKeys = ExportPerUserKeys(*cki);
  // exportPGPKeyV2 takes the family by reference, so an empty one replaces a null pointer. Each
  // PGP key then finds no key set and is logged and stored as an empty record.
  const KeyFamily no_keys(cki->GStrict());
  // Infos are not filtered by status, so revoked keys are included and carry their revocation in
  // the record.
  for (const auto& [kid, info] : cki->Infos) {
    if (KIDIsPGP(kid)) {
      out.PGPKeys[kid] = exportPGPKeyV2(*cki, kid, kf != nullptr ? *kf : no_keys);
    } else {
      out.DeviceKeys[kid] = exportDeviceKeyV2(*cki, kid);
    }
  }
  return out;
}

base::Result<oxbeam1::UserPlusKeysV2AllIncarnations> ExportToUPKV2AllIncarnations(const UserStandard& u) {
  oxbeam1::UserPlusKeysV2AllIncarnations out;
  const SigChain* chain = u.sigChainMem.get();
  const KeyFamily* kf = u.keyFamily.get();
  if (chain != nullptr) {
    for (const ChainLinks& subchain : chain->prevSubchains) {
      // This check has to precede the front and back calls below, which need a non-empty subchain
      // with real links at both ends.
      if (subchain.empty() || subchain.front() == nullptr || subchain.back() == nullptr) {
        return base::NewError(
            base::Format("Tried to export empty subchain for uid %s username %s", u.id.String(), u.name));
      }
      out.PastIncarnations.push_back(
          exportUPKV2Incarnation(subchain.back()->cki.get(), u.id, u.name, subchain.front()->GetSeqno(), kf));
    }
  }
  std::shared_ptr<ComputedKeyInfos> cki = u.GetComputedKeyInfos();
  out.Current = exportUPKV2Incarnation(cki.get(), u.id, u.name, chain ? chain->currentSubchainStart : 0, kf);
  if (u.idTable != nullptr) {
    for (const auto& track : u.idTable->GetTrackList()) {
      // Tracks are stored by the followed user's UID, so if two tracks name the same UID, the
      // later one replaces the earlier. Past incarnations get no tracks.
      if (track != nullptr) out.Current.RemoteTracks[track->whomUID] = Export(*track);
    }
  }
  if (chain != nullptr) {
    for (const auto& link : chain->chainLinks) {
      // A null link is given seqno 0, which can never be the expected value, so it fails the check
      // below before it is dereferenced.
      const oxbeam1::Seqno seqno = link != nullptr ? link->GetSeqno() : 0;
      // The map's size gives the next expected seqno: with links 1 and 2 stored, only 3 is
      // accepted. A gap, a repeat or a chain that starts above 1 ends the export.
      if (seqno != static_cast<oxbeam1::Seqno>(out.SeqnoLinkIDs.size()) + 1) {
        return base::NewError(base::Format("Encountered out-of-sequence chain link %d while exporting uid %s username %s",
                                           seqno, u.id.String(), u.name));
      }
      out.SeqnoLinkIDs[seqno] = oxbeam1::LinkID(Export(link->GetLinkID()));
    }
  }
  out.Uvv = ExportToVersionVector(u);
  out.MinorVersion = oxbeam1::UPK2MinorVersion::V2;
  return out;
}

}  // namespace libob
