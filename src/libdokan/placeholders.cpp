/*
 * Answers opens, stats, listings and reads for the placeholder nodes from constants and strings
 * held in memory. Operations not defined here are left to the base classes.
 */
#include "libdokan/placeholders.h"

#include <algorithm>

#include "dokan/nt_status.h"
#include "libdokan/convert.h"
#include "platform/dokan1/dokan.h"

namespace libdokan {
OpenResult EmptyFolder::open(const base::Context&, openContext& oc,
                             PathView path) {
  if (!path.empty()) return {nullptr, false, dokan::NtStatus(dokan::STATUS_OBJECT_NAME_NOT_FOUND)};
  // A caller that insists on a non-directory gets its error here, before the folder is handed out.
  if (base::Error err = oc.cd.ReturningDirAllowed()) return {nullptr, false, err};
  return {std::static_pointer_cast<dokan::File>(shared_from_this()), true, {}};
}

std::pair<std::optional<dokan::Stat>, base::Error> EmptyFolder::GetFileInformation(
    const base::Context&, const dokan::FileInfo&) {
  dokan::Stat st;
  st.FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  return {st, {}};
}

base::Error EmptyFolder::FindFiles(const base::Context&, const dokan::FileInfo&, const std::string&,
                                   const dokan::FindEntry&) {
  return {};
}

std::pair<std::optional<dokan::Stat>, base::Error> Alias::GetFileInformation(const base::Context&,
                                                                             const dokan::FileInfo&) {
  dokan::Stat st;
  st.FileAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  st.ReparsePointTag = kSymlinkReparseTag;
  return {st, {}};
}

std::pair<std::optional<dokan::Stat>, base::Error> stringFile::GetFileInformation(
    const base::Context&, const dokan::FileInfo&) {
  dokan::Stat st;
  st.FileAttributes = FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_READONLY;
  st.FileSize = static_cast<int64_t>(data_.size());
  // With a clock, the times move on with each stat. clock_ is null only after construction with a
  // fixed time.
  st.Creation = st.LastAccess = st.LastWrite = clock_ ? clock_->Now() : fixed_;
  return {st, {}};
}

std::pair<int, base::Error> stringFile::ReadFile(const base::Context&, const dokan::FileInfo&,
                                                 std::span<uint8_t> buffer, int64_t offset) {
  // At or past the end is the end of the file: zero bytes and no error. This check also keeps the
  // subtraction below from wrapping around.
  if (offset < 0 || static_cast<uint64_t>(offset) >= data_.size()) return {0, {}};
  // With 5 bytes of data, offset 3 and a buffer of 16, n is min(16, 2) = 2.
  const size_t n = std::min(buffer.size(), data_.size() - static_cast<size_t>(offset));
  std::copy_n(data_.begin() + offset, n, buffer.begin());
  return {static_cast<int>(n), {}};
}

}  // namespace libdokan
