/*
 * Gives the fallback answers for file operations that a node does not override. Nearly all of them
 * refuse with access denied through one helper and touch none of their arguments. The exceptions
 * are a flush, which succeeds, and a security query, which is answered from the identity of the
 * current process.
 */
#include "libdokan/empty_file.h"

#include "dokan/nt_status.h"
#include "dokan/winacl/process_identity.h"

namespace libdokan {
namespace {

base::Error Denied() { return dokan::NtStatus(dokan::STATUS_ACCESS_DENIED); }

}  // namespace

base::Error emptyFile::CanDeleteDirectory(const base::Context&, const dokan::FileInfo&) { return Denied(); }
base::Error emptyFile::CanDeleteFile(const base::Context&, const dokan::FileInfo&) { return Denied(); }
// The fill callback is not called, so a refused listing hands out no entries.
base::Error emptyFile::FindFiles(const base::Context&, const dokan::FileInfo&, const std::string&,
                                 const dokan::FindEntry&) {
  return Denied();
}
// Nothing of its own is unwritten.
base::Error emptyFile::FlushFileBuffers(const base::Context&, const dokan::FileInfo&) { return {}; }
base::Error emptyFile::GetFileSecurity(const base::Context&, const dokan::FileInfo&,
                                       winacl::SecurityInformation si,
                                       winacl::SecurityDescriptor& sd) {
  // The descriptor depends on the process identity and `si` alone, not on the node or the handle.
  winacl::WriteDriveSecurity(winacl::CurrentProcessIdentity(), si, sd);
  return {};
}
base::Error emptyFile::LockFile(const base::Context&, const dokan::FileInfo&, int64_t, int64_t) {
  return Denied();
}
std::pair<int, base::Error> emptyFile::ReadFile(const base::Context&, const dokan::FileInfo&,
                                                std::span<uint8_t>, int64_t) {
  // The count is zero beside the error, so the buffer is left as it was and no bytes are claimed.
  return {0, Denied()};
}
base::Error emptyFile::SetAllocationSize(const base::Context&, const dokan::FileInfo&, int64_t) {
  return Denied();
}
// A node that accepts writes has to override this and SetAllocationSize as well, or size changes
// on it are refused.
base::Error emptyFile::SetEndOfFile(const base::Context&, const dokan::FileInfo&, int64_t) { return Denied(); }
base::Error emptyFile::SetFileAttributes(const base::Context&, const dokan::FileInfo&,
                                         dokan::FileAttribute) {
  return Denied();
}
base::Error emptyFile::SetFileSecurity(const base::Context&, const dokan::FileInfo&,
                                       winacl::SecurityInformation, winacl::SecurityDescriptor&) {
  return Denied();
}
base::Error emptyFile::SetFileTime(const base::Context&, const dokan::FileInfo&, base::Time, base::Time,
                                   base::Time) {
  return Denied();
}
base::Error emptyFile::UnlockFile(const base::Context&, const dokan::FileInfo&, int64_t, int64_t) {
  return Denied();
}
std::pair<int, base::Error> emptyFile::WriteFile(const base::Context&, const dokan::FileInfo&,
                                                 std::span<const uint8_t>, int64_t) {
  // Zero bytes are claimed, in step with the refusal.
  return {0, Denied()};
}

}  // namespace libdokan
