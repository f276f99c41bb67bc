#include "libtarn/md/rekey_read_error.h"

#include <utility>

#include "base/fatal.h"
#include "base/format.h"
#include "libtarn/errors/errors.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/vevuv/vevuv.h"

namespace libtarn {

base::Error isReadableOrError(const base::Context& ctx, VEVUV& vevuv, const ReadOnlyRootMetadata& md) {
  if (!md->IsInitialized() || md->IsReadable()) return {};
  TARN_ASSIGN_OR_RETURN(SessionInfo session, vevuv.GetCurrentSession(ctx));
  base::Error err =
      base::Errorf("%s is not readable by %s (uid:%s)", md.TlfID().String(), session.Name, session.UID.String());
  return makeRekeyReadError(ctx, std::move(err), vevuv, md, session.UID, session.Name);
}

base::Error makeRekeyReadError(const base::Context& ctx, base::Error err, VEVUV& vevuv, const KeyMetadata& kmd,
                               const oxbeam1::UID& uid, const libob::NormalizedUsername& username) {
  const TlfHandle& stored = kmd.GetTlfHandle();
  base::Result<TlfHandle> resolved = ResolveAgain(ctx, stored, vevuv);
  const TlfHandle& h = resolved.ok() ? *resolved : stored;
  if (h.Type() != tlf::Type::SingleTeam) return makeRekeyReadErrorHelper(std::move(err), kmd, h, uid, username);

  TARN_ASSIGN_OR_RETURN(oxbeam1::TeamID tid, h.FirstResolvedWriter().AsTeam());
  TARN_ASSIGN_OR_RETURN(bool isReader, vevuv.IsTeamReader(ctx, tid, uid));
  if (!isReader) return NewReadAccessError(h, username, h.GetCanonicalPath());
  return base::Error(NeedOtherRekeyError(h.GetCanonicalName(), std::move(err)));
}

base::Error makeRekeyReadErrorHelper(base::Error err, const KeyMetadata& kmd, const TlfHandle& resolvedHandle,
                                     const oxbeam1::UID& uid, const libob::NormalizedUsername& username) {
  if (resolvedHandle.Type() == tlf::Type::Public) base::Fatal("makeRekeyReadError called on public folder");
  if (!resolvedHandle.IsReader(uid.AsUserOrTeam())) {
    return NewReadAccessError(resolvedHandle, username, resolvedHandle.GetCanonicalPath());
  }
  base::Result<bool> hasKey = kmd.HasKeyForUser(uid);
  if (hasKey.ok() && *hasKey) {
    return base::Error(NeedSelfRekeyError(resolvedHandle.GetCanonicalName(), std::move(err)));
  }
  return base::Error(NeedOtherRekeyError(resolvedHandle.GetCanonicalName(), std::move(err)));
}

}  // namespace libtarn
