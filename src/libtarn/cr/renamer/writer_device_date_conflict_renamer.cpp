/*
 * Builds the name of a conflict copy from the op's writer info: the uid loads the user record, the
 * KID of the verifying key picks the device name out of it, and the config's clock gives the date.
 */
#include "libtarn/cr/renamer/writer_device_date_conflict_renamer.h"

#include "libtarn/config/config.h"
#include "libtarn/cr/resolve/conflict_names.h"
#include "libtarn/data/session_info.h"
#include "libtarn/ops/op.h"
#include "libtarn/service/oxbeam_service.h"

namespace libtarn {

base::Result<std::string> WriterDeviceDateConflictRenamer::ConflictRename(const base::Context& ctx, const op& o,
                                                                          const std::string& original) {
  const base::Time now = config_.Clock()->Now();
  const writerInfo& winfo = o.getWriterInfo();
  TARN_ASSIGN_OR_RETURN(UserInfo user, config_.OxbeamService()->LoadUserPlusKeys(ctx, winfo.uid, oxbeam1::KID{}));
  std::string device;
  // A key that the record does not list leaves the device empty, and ConflictRenameHelper then
  // prints "unknown".
  if (auto it = user.KIDNames.find(winfo.key.KID()); it != user.KIDNames.end()) device = it->second;
  return ConflictRenameHelper(now.Local(), user.Name.String(), device, original);
}

}  // namespace libtarn
