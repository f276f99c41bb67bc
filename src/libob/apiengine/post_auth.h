// The exchange of a signed authentication proof for a session at the API
// server, through the process-wide internal engine.
#pragma once

#include <string>

#include "base/result.h"
#include "libob/globals/global_context.h"
#include "protocol/oxbeam1/kid.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libob {

struct PostAuthProofRes {
  std::string SessionID;  // "session"
  std::string AuthID;     // "auth_id"
  std::string CSRFToken;  // "csrf_token"
  std::string UIDHex;     // "uid"
  std::string Username;   // "username"
  int PPGen = 0;          // "passphrase_generation"
};

base::Result<PostAuthProofRes> PostAuthProof(GlobalContext& g, const oxbeam1::UID& uid, const std::string& sig,
                                             const oxbeam1::KID& signing_kid);

}  // namespace libob
