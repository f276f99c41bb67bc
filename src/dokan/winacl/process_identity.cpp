#include "dokan/winacl/process_identity.h"

#include <vector>

#include "base/format.h"
#include "dokan/winacl/acl.h"
#include "dokan/winacl/security_descriptor.h"
#include "platform/winapi/last_error.h"
#include "platform/winapi/token.h"

namespace winacl {
namespace {

constexpr uint32_t kFileAllAccess = 0x1F01FF;

base::Result<SID> TokenPart(winapi::TOKEN_INFORMATION_CLASS which) {
  winapi::HANDLE token = nullptr;
  if (!winapi::OpenProcessToken(winapi::GetCurrentProcess(), winapi::TOKEN_QUERY, &token)) {
    return base::NewError(base::Format("OpenProcessToken: error %d", winapi::GetLastError()));
  }
  SID sid = winapi::TokenSid(token, which);
  const winapi::DWORD code = winapi::GetLastError();
  (void)winapi::CloseHandle(token);  // a token handle closes without fail
  if (sid.empty()) return base::NewError(base::Format("GetTokenInformation: error %d", code));
  return sid;
}

// Every node answers with the same list for its user: each serving thread
// builds it once rather than on every security query.
const std::vector<uint8_t>& FullAccessListFor(const SID& user) {
  thread_local SID listed;
  thread_local std::vector<uint8_t> list;
  if (list.empty() || listed != user) {
    ACL acl;
    acl.AddAllowAccess(kFileAllAccess, user);
    list = acl.Finish();
    listed = user;
  }
  return list;
}

}  // namespace

base::Result<SID> CurrentProcessUserSid() { return TokenPart(winapi::TokenUser); }
base::Result<SID> CurrentProcessPrimaryGroupSid() { return TokenPart(winapi::TokenPrimaryGroup); }

const ProcessIdentity& CurrentProcessIdentity() {
  static const ProcessIdentity identity = [] {
    ProcessIdentity id;
    base::Result<SID> user = CurrentProcessUserSid();
    if (user.ok()) id.currentUserSID = std::move(user).value();
    else id.currentUserSIDErr = user.error();
    base::Result<SID> group = CurrentProcessPrimaryGroupSid();
    if (group.ok()) id.currentGroupSID = std::move(group).value();
    return id;
  }();
  return identity;
}

void WriteDriveSecurity(const ProcessIdentity& identity, uint32_t information,
                        SecurityDescriptor& sd) {
  if ((information & OWNER_SECURITY_INFORMATION) && identity.currentUserSID) {
    sd.SetOwner(*identity.currentUserSID);
  }
  if ((information & GROUP_SECURITY_INFORMATION) && identity.currentGroupSID) {
    sd.SetGroup(*identity.currentGroupSID);
  }
  if ((information & DACL_SECURITY_INFORMATION) && identity.currentUserSID) {
    sd.SetDacl(FullAccessListFor(*identity.currentUserSID));
  }
}

}  // namespace winacl
