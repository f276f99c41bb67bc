#include "libob/tracking/local_track.h"

#include "base/format.h"
#include "libob/globals/global_context.h"
#include "libob/sigchain/chain_link.h"
#include "libob/tables/error_values.h"

namespace libob {
namespace {

// A track link over a chain link that it owns.
struct OwnedTrack {
  ChainLink link;
  std::shared_ptr<TrackChainLink> track;
};

base::Result<std::shared_ptr<TrackChainLink>> localTrackChainLinkFor(const oxbeam1::UID& tracker,
                                                                     const oxbeam1::UID& trackee, bool expiring,
                                                                     const base::Context& ctx, GlobalContext& g) {
  logger::Logger& log = *g.GetLog();
  JSONLocalDb* db = g.GetLocalDb();
  if (db == nullptr) return base::NewError("no local database");
  base::Result<std::optional<jsonw::Wrapper>> record = db->Get(LocalTrackDBKey(tracker, trackee, expiring));
  if (!record.ok()) {
    log.CDebugf(ctx, "| DB lookup failed");
    return record.error();
  }
  if (!record->has_value()) {
    log.CDebugf(ctx, "| No local track found");
    return std::shared_ptr<TrackChainLink>();
  }
  auto owned = std::make_shared<OwnedTrack>();
  owned->link = ChainLink(&g, nullptr, LinkID(), jsonw::Wrapper());
  owned->link.payloadJSON = **record;
  owned->link.unsigned_ = true;
  if (base::Error err = owned->link.UnpackLocal()) {
    log.CDebugf(ctx, "| unpack failed -> %s", err);
    return err;
  }
  base::Time expires;
  if (expiring) {
    const base::Time created = owned->link.GetCTime();
    expires = created + g.GetEnv().GetLocalTrackMaxAge();
    const base::Time now = g.Clock().Now();
    log.CDebugf(ctx, "| local track created %s, expires: %s, it is now %s", created, expires, now);
    if (expires < now) {
      log.CDebugf(ctx, "| expired local track, deleting");
      (void)removeLocalTrack(tracker, trackee, true, ctx, g);  // found and deleted again next time
      return ErrTrackingExpired();
    }
  }
  base::Result<std::shared_ptr<TrackChainLink>> track = ParseTrackChainLink(owned->link);
  if (!track.ok() || *track == nullptr) return track;
  owned->track = *track;
  owned->track->local = true;
  owned->track->tmpExpireTime = expires;
  return std::shared_ptr<TrackChainLink>(owned, owned->track.get());
}

}  // namespace

DbKey LocalTrackDBKey(const oxbeam1::UID& tracker, const oxbeam1::UID& trackee, bool expiring) {
  std::string key = base::Format("%s-%s", tracker, trackee);
  if (expiring) key += "-expires";
  return DbKey{ObjTypeLocalTrack, std::move(key)};
}

base::Result<std::shared_ptr<TrackChainLink>> LocalTrackChainLinkFor(const oxbeam1::UID& tracker,
                                                                     const oxbeam1::UID& trackee,
                                                                     const base::Context& ctx, GlobalContext& g) {
  return localTrackChainLinkFor(tracker, trackee, false, ctx, g);
}

base::Result<std::shared_ptr<TrackChainLink>> LocalTmpTrackChainLinkFor(const oxbeam1::UID& tracker,
                                                                        const oxbeam1::UID& trackee,
                                                                        const base::Context& ctx, GlobalContext& g) {
  return localTrackChainLinkFor(tracker, trackee, true, ctx, g);
}

base::Error removeLocalTrack(const oxbeam1::UID& tracker, const oxbeam1::UID& trackee, bool expiring,
                             const base::Context& ctx, GlobalContext& g) {
  g.GetLog()->CDebugf(ctx, "| RemoveLocalTrack, expiring = %v", expiring);
  JSONLocalDb* db = g.GetLocalDb();
  if (db == nullptr) return base::NewError("no local database");
  return db->Delete(LocalTrackDBKey(tracker, trackee, expiring));
}

}  // namespace libob
