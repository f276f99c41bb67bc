/*
 * Picks a status by trying the shared error values first, then the error's own status, then a
 * generic fallback that keeps only the message text.
 */
#include "libob/rpc_exim/export_status.h"

#include "base/format.h"
#include "base/type_name.h"
#include "crypto/openpgp/errors/errors.h"
#include "libob/errors/exportable_error.h"
#include "libob/rpc_exim/status_log.h"

namespace libob {

using oxbeam1::StatusCode;

std::optional<oxbeam1::Status> ExportErrorAsStatus(const base::Error& err) {
  if (!err) return std::nullopt;
  if (err == base::EndOfStream()) return MakeStatus(StatusCode::SCStreamEOF, "STREAM_EOF");
  if (err == openpgp::errors::ErrKeyIncorrect()) {
    return MakeStatus(StatusCode::SCKeyNoActive, "SC_KEY_NO_ACTIVE", "No PGP key found");
  }
  if (const auto* exportable = dynamic_cast<const ExportableError*>(err.get())) {
    return exportable->ToStatus();
  }
  const std::shared_ptr<StatusLog> log = GetStatusLog();
  if (log->RunMode() != "prod") {
    // `typeid` on the dereferenced pointer names the dynamic type; the null test at the top makes
    // the dereference valid. The warning does not change the returned status.
    log->Warning(base::Format("not exportable error: %v (%s)", err,
                              base::DemangledName(typeid(*err.get()))));
  }
  return MakeStatus(StatusCode::SCGeneric, "GENERIC", err.Message());
}

}  // namespace libob
