// Track statements kept only on this machine: a local track, kept until
// removed, and a temporary one that lapses after the local-track maximum age
// and is removed by the first lookup after that. Both are the payload of a
// track statement in the local database; the links read from them are marked
// local. The database, clock and log are those of the given context, the
// process-wide one by default.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/result.h"
#include "libob/globals/global_context.h"
#include "libob/localdb/db_key.h"
#include "libob/sigchain/remote_proof_links.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libob {

// "<follower>-<followed>", with "-expires" for a temporary track, under 0xe1.
DbKey LocalTrackDBKey(const oxbeam1::UID& tracker, const oxbeam1::UID& trackee, bool expiring);

// None without a record; ErrTrackingExpired for a lapsed temporary track.
base::Result<std::shared_ptr<TrackChainLink>> LocalTrackChainLinkFor(const oxbeam1::UID& tracker,
                                                                     const oxbeam1::UID& trackee,
                                                                     const base::Context& ctx,
                                                                     GlobalContext& g = libob::G());
base::Result<std::shared_ptr<TrackChainLink>> LocalTmpTrackChainLinkFor(const oxbeam1::UID& tracker,
                                                                        const oxbeam1::UID& trackee,
                                                                        const base::Context& ctx,
                                                                        GlobalContext& g = libob::G());

base::Error removeLocalTrack(const oxbeam1::UID& tracker, const oxbeam1::UID& trackee, bool expiring,
                             const base::Context& ctx, GlobalContext& g = libob::G());

}  // namespace libob
