// Who runs this process, as SIDs: the owner and grantee of every descriptor
// the drive answers with, and the one user allowed to use the drive.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"

namespace winacl {

using SID = std::vector<uint8_t>;

base::Result<SID> CurrentProcessUserSid();
base::Result<SID> CurrentProcessPrimaryGroupSid();

// Read once, on first use.
struct ProcessIdentity {
  std::optional<SID> currentUserSID;
  base::Error currentUserSIDErr;
  std::optional<SID> currentGroupSID;
};
const ProcessIdentity& CurrentProcessIdentity();

// The answer of every node to a security query: owned by the process user,
// with one rule giving that user full access to a file.
class SecurityDescriptor;
void WriteDriveSecurity(const ProcessIdentity& identity, uint32_t information,
                        SecurityDescriptor& sd);

}  // namespace winacl
