// A folder's block manager that runs a quota-reclamation pass on request
// (the drive's ".tarn_reclaim_quota" reaches it through the facade).
#pragma once

namespace libtarn {

class quotaReclaimer {
 public:
  virtual ~quotaReclaimer() = default;
  // Makes the background manager run a quota-reclamation pass now.
  virtual void forceQuotaReclamation() = 0;
};

}  // namespace libtarn
