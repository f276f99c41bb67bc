// The protocol summaries of a loaded user: its name and version, its current
// keys (version 1), and every incarnation with all its keys and the chain's
// link IDs (version 2, the form the user-plus-keys cache stores). The key
// records come from key_exports.h.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "libob/keyfamily/key_family.h"
#include "libob/keyfamily/key_infos.h"
#include "libob/loaduser/user_standard.h"
#include "libob/sigchain/link_id.h"
#include "libob/sigchain/remote_proof_links.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/upak.h"

namespace libob {

oxbeam1::User Export(const UserStandard& u);
// CachedAt is always 0.
oxbeam1::UserVersionVector ExportToVersionVector(const UserStandard& u);
oxbeam1::UserPlusKeys ExportToUserPlusKeys(const UserStandard& u);
oxbeam1::UserPlusAllKeys ExportToUserPlusAllKeys(const UserStandard& u);
// Fails on an empty past incarnation or a chain that does not run from
// seqno 1 without gaps.
base::Result<oxbeam1::UserPlusKeysV2AllIncarnations> ExportToUPKV2AllIncarnations(const UserStandard& u);
// Null infos give an incarnation without keys.
oxbeam1::UserPlusKeysV2 exportUPKV2Incarnation(const ComputedKeyInfos* cki, const oxbeam1::UID& uid,
                                               const std::string& username, oxbeam1::Seqno eldest_seqno,
                                               const KeyFamily* kf);
// The live tracks, by user name.
std::vector<oxbeam1::RemoteTrack> ExportRemoteTracks(const UserStandard& u);
oxbeam1::RemoteTrack Export(const TrackChainLink& track);
std::string Export(const LinkID& id);

}  // namespace libob
