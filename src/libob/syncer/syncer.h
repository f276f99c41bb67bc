// RunSyncer drives a Syncer through its three steps: load what the local
// database holds, refresh it from the API server when the user is logged in
// and the network is up, and store a newer copy back. The syncer's lock is
// held for the whole run, so concurrent runs on one syncer queue up.
#pragma once

#include "base/error.h"
#include "libob/api/session_reader.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libob {

class GlobalContext;

class Syncer {
 public:
  virtual ~Syncer() = default;
  virtual GlobalContext& G() const = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual base::Error loadFromStorage(const oxbeam1::UID& uid) = 0;
  virtual bool needsLogin() const = 0;
  virtual base::Error store(const oxbeam1::UID& uid) = 0;
  virtual base::Error syncFromServer(const oxbeam1::UID& uid, SessionReader* session) = 0;
};

// NotFoundError "No UID given to syncer" for an empty UID, touching nothing.
base::Error RunSyncer(Syncer& s, const oxbeam1::UID& uid, bool loggedIn, SessionReader* session);

}  // namespace libob
