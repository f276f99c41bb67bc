/*
 * Turns an unreadable revision into the error that tells the user what is missing.
 * isReadableOrError finds the current user and builds the inner error, makeRekeyReadError works
 * out whether that user reads the folder, and makeRekeyReadErrorHelper picks the error type. The
 * last two are fatal on a public folder, which isReadableOrError does not pass on, since such a
 * folder counts as readable.
 */
#include "libtarn/md/rekey_read_error.h"

#include "base/fatal.h"
#include "base/format.h"
#include "libtarn/errors/errors.h"
#include "libtarn/kmd/key_metadata.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"

namespace libtarn {

base::Error isReadableOrError(const base::Context& ctx, VEVUV& vevuv, const ReadOnlyRootMetadata& md) {
  // A revision that has no keys yet is not an error here.
  if (!md->IsInitialized() || md->IsReadable()) return {};
  TARN_ASSIGN_OR_RETURN(SessionInfo session, vevuv.GetCurrentSession(ctx));
  const base::Error err =
      base::Errorf("%s is not readable by %s (uid:%s)", md.TlfID().String(), session.Name, session.UID.String());
  return makeRekeyReadError(ctx, err, vevuv, md, session.UID, session.Name);
}

base::Error makeRekeyReadError(const base::Context& ctx, const base::Error& err, VEVUV& vevuv,
                               const KeyMetadata& kmd, const oxbeam1::UID& uid,
                               const libob::NormalizedUsername& username) {
  base::Result<TlfHandle> resolved = ResolveAgain(ctx, kmd.GetTlfHandle(), vevuv);
  // `h` may refer into `resolved`, which therefore has to outlive it.
  const TlfHandle& h = resolved.ok() ? *resolved : kmd.GetTlfHandle();
  if (h.Type() == tlf::Type::Public) base::Fatal("makeRekeyReadError called on public folder");
  // A team folder's handle cannot answer for its members; the team can.
  bool isReader = false;
  if (h.Type() == tlf::Type::SingleTeam) {
    TARN_ASSIGN_OR_RETURN(oxbeam1::TeamID tid, h.FirstResolvedWriter().AsTeam());
    TARN_ASSIGN_OR_RETURN(isReader, vevuv.IsTeamReader(ctx, tid, uid));
  } else {
    isReader = h.IsReader(uid.AsUserOrTeam());
  }
  return makeRekeyReadErrorHelper(err, kmd, h, isReader, uid, username);
}

base::Error makeRekeyReadErrorHelper(const base::Error& err, const KeyMetadata& kmd, const TlfHandle& h,
                                     bool isReader, const oxbeam1::UID& uid,
                                     const libob::NormalizedUsername& username) {
  if (h.Type() == tlf::Type::Public) base::Fatal("makeRekeyReadError called on public folder");
  if (!isReader) return NewReadAccessError(h, username, h.GetCanonicalPath());
  // A failed lookup counts as having no key, which gives NeedOtherRekeyError.
  base::Result<bool> hasKey = kmd.HasKeyForUser(uid);
  if (hasKey.ok() && *hasKey) return base::Error(NeedSelfRekeyError(h.GetCanonicalName(), err));
  return base::Error(NeedOtherRekeyError(h.GetCanonicalName(), err));
}

}  // namespace libtarn
