#include "libob/users/key_family.h"

namespace libob {

void Device::Merge(const Device& newer) {
  Type = newer.Type;
  if (newer.Kid.Exists()) Kid = newer.Kid;
  if (newer.Description) Description = newer.Description;
  if (newer.Status != 0) Status = newer.Status;
  if (newer.CTime != 0 && newer.CTime < CTime) CTime = newer.CTime;
  if (MTime == 0 || newer.MTime > MTime) MTime = newer.MTime;
}

}  // namespace libob
