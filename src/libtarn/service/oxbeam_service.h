// OxbeamService: the client of the local service, through which the file
// system reaches sessions, users, teams, favorites and notifications. The
// RPC client talks to the background service; the fake local service answers
// from memory. Any task may call it.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/resolved_assertion.h"
#include "libtarn/data/session_info.h"
#include "protocol/oxbeam1/enums.h"
#include "protocol/oxbeam1/favorite.h"
#include "protocol/oxbeam1/kid.h"
#include "protocol/oxbeam1/tarn.h"
#include "protocol/oxbeam1/upak.h"
#include "protocol/oxbeam1/user_version.h"

namespace libtarn {

class OxbeamService {
 public:
  virtual ~OxbeamService() = default;

  virtual base::Result<SessionInfo> CurrentSession(const base::Context& ctx, int sessionID) = 0;
  // Where the drive is mounted; empty when the service has no opinion.
  virtual base::Result<std::string> EstablishMountDir(const base::Context& ctx) = 0;
  virtual base::Error FavoriteAdd(const base::Context& ctx, const oxbeam1::Folder& folder) = 0;
  virtual base::Error FavoriteDelete(const base::Context& ctx, const oxbeam1::Folder& folder) = 0;
  virtual base::Result<std::vector<oxbeam1::Folder>> FavoriteList(const base::Context& ctx, int sessionID) = 0;
  // Forget the cached user, so that the next load asks again.
  virtual void FlushUserFromLocalCache(const base::Context& ctx, const oxbeam1::UID& uid) = 0;
  virtual void FlushUserUnverifiedKeysFromLocalCache(const base::Context& ctx, const oxbeam1::UID& uid) = 0;
  virtual base::Result<oxbeam1::MerkleRootV2> GetCurrentMerkleRoot(const base::Context& ctx) = 0;
  virtual base::Result<ResolvedAssertion> Identify(const base::Context& ctx, const std::string& assertion,
                                                   const std::string& reason) = 0;
  // Generation 0 asks for no particular generation.
  virtual base::Result<TeamInfo> LoadTeamPlusKeys(const base::Context& ctx, const oxbeam1::TeamID& tid,
                                                  KeyGen desiredKeyGen, const oxbeam1::UserVersion& desiredUser,
                                                  oxbeam1::TeamRole desiredRole) = 0;
  virtual base::Result<std::vector<oxbeam1::PublicKey>> LoadUnverifiedKeys(const base::Context& ctx,
                                                                           const oxbeam1::UID& uid) = 0;
  // `pollForKID`, when set, is a key the caller expects the user to have.
  virtual base::Result<UserInfo> LoadUserPlusKeys(const base::Context& ctx, const oxbeam1::UID& uid,
                                                  const oxbeam1::KID& pollForKID) = 0;
  virtual base::Error Notify(const base::Context& ctx, const oxbeam1::FSNotification& notification) = 0;
  virtual base::Error NotifySyncStatus(const base::Context& ctx, const oxbeam1::FSPathSyncStatus& status) = 0;
  virtual base::Result<ResolvedAssertion> Resolve(const base::Context& ctx, const std::string& assertion) = 0;
  virtual void Shutdown() = 0;
};

}  // namespace libtarn
