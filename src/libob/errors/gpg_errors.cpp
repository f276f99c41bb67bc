/*
 * Words the failures of GPG and of launching programs, and converts other errors into GPG ones.
 * The conversions keep just the text of the source error, so its type can no longer be tested
 * afterwards. Run any check such as IsExecError on the original error first.
 */
#include "libob/errors/gpg_errors.h"

#include "base/format.h"
#include "ioutil/errors.h"
#include "libob/errors/join.h"

namespace libob {

using oxbeam1::StatusCode;

std::string GpgError::Message() const { return base::Format("GPG error: %s", M); }

std::string GpgIndexError::Message() const {
  return base::Format("GPG index error at line %d: %s", lineno, m);
}

std::string GPGUnavailableError::Message() const { return "GPG is unavailable on this device"; }

std::string NoMatchingGPGKeysError::Message() const {
  // Joined with a comma and a space for reading; the status field uses a bare comma.
  return base::Format("No private GPG keys found on this device that match account PGP keys %s",
                      JoinTexts(Fingerprints, ", "));
}

std::string DirExecError::Message() const {
  return base::Format("file %q is a directory and not executable", Path);
}

std::string FileExecError::Message() const {
  return base::Format("file %q is not executable", Path);
}

GpgError ErrorToGpgError(const base::Error& err) { return GpgError(err.Message()); }

GpgIndexError ErrorToGpgIndexError(int lineno, const base::Error& err) {
  return GpgIndexError(lineno, err.Message());
}

bool IsExecError(const base::Error& err) {
  // Four unrelated types count: the two defined here, and the path and exec errors of ioutil.
  return base::isType<FileExecError>(err) || base::isType<DirExecError>(err) ||
         base::isType<ioutil::PathError>(err) || base::isType<ioutil::ExecError>(err);
}

oxbeam1::Status GPGUnavailableError::ToStatus() const {
  return MakeStatus(StatusCode::SCGPGUnavailable, "SC_GPG_UNAVAILABLE", Message());
}

oxbeam1::Status NoMatchingGPGKeysError::ToStatus() const {
  // The description is left empty; the details go into fields.
  oxbeam1::Status status = MakeStatus(StatusCode::SCKeyNoMatchingGPG, "SC_KEY_NO_MATCHING_GPG");
  AddField(status, "fingerprints", JoinTexts(Fingerprints, ","));
  // The field is present with "1" or absent, so a reader must test for presence and not expect
  // "0".
  if (HasActiveDevice) AddField(status, "has_active_device", "1");
  return status;
}

}  // namespace libob
