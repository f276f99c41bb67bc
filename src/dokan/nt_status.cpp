#include "dokan/nt_status.h"

#include "base/format.h"

namespace dokan {

std::string NtStatus::Message() const { return base::Format("NTSTATUS=%x", value_); }

uint32_t errToNT(const base::Error& err) {
  if (!err) return STATUS_SUCCESS;
  if (const auto* status = dynamic_cast<const NtStatus*>(err.get())) return status->value();
  return STATUS_UNEXPECTED_IO_ERROR;
}

}  // namespace dokan
