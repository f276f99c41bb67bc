/*
 * Answers a file system's questions about the current call from the library's record behind ptr_,
 * with a fallback where that record is null, and checks create options against the kind of object
 * to be returned.
 */
#include "dokan/file_system.h"
#include "dokan/library.h"
#include "dokan/nt_status.h"
#include "dokan/records.h"
#include "dokan/tables.h"
#include "platform/dokan1/dokan.h"
#include "platform/winapi/token.h"

namespace dokan {

std::string FileInfo::Path() const {
  return StringFromUtf16(rawPath_);
}

bool FileInfo::IsDeleteOnClose() const { return ptr_ != nullptr && ptr_->DeleteOnClose != 0; }

void FileInfo::RemovalFailed() const {
  // Clears the flag in the library's own record, so IsDeleteOnClose turns false as well.
  if (ptr_ != nullptr) ptr_->DeleteOnClose = 0;
}

uint32_t FileInfo::NumberOfFileHandles() const {
  if (ptr_ == nullptr || ptr_->DokanOptions == nullptr) return 0;
  // GlobalContext holds the mount's slot in the table.
  return fsTableGetFileCount(static_cast<uint32_t>(ptr_->DokanOptions->GlobalContext));
}

bool FileInfo::IsRequestorUserSidEqualTo(std::span<const uint8_t> sid) const {
  winapi::HANDLE token = tarnLibdokan_OpenRequestorToken(ptr_);
  // Both values mean there is no token to compare or close, so the answer is no.
  if (token == winapi::INVALID_HANDLE_VALUE || token == nullptr) return false;
  const bool same = winapi::TokenUserIs(token, sid);
  (void)winapi::CloseHandle(token);  // a token handle closes without fail
  return same;
}

base::Error CreateData::ReturningFileAllowed() const {
  // The caller insisted on a directory, so a file cannot be the answer.
  if (CreateOptions & FILE_DIRECTORY_FILE) return NtStatus(STATUS_NOT_A_DIRECTORY);
  return {};
}

base::Error CreateData::ReturningDirAllowed() const {
  if (CreateOptions & FILE_NON_DIRECTORY_FILE) return NtStatus(STATUS_FILE_IS_A_DIRECTORY);
  return {};
}

}  // namespace dokan
