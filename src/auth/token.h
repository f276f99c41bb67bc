// The server authentication token: a small JSON document naming the user,
// the device's verifying key, the server's challenge and the client. The
// device signs its bytes, and the metadata and block servers check it.
//
//   {"body":{"auth":{"server":S,"session":C},
//            "key":{"uid":U,"username":N,"kid":K},
//            "type":"auth","version":2},
//    "client":{"name":...,"version":...},
//    "ctime":T,"expire_in":E,"tag":"signature"}
//
// Compact, with the keys in exactly this order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/nullable.h"
#include "libob/username/normalized_username.h"
#include "protocol/oxbeam1/kid.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace auth {

inline constexpr std::string_view kTokenType = "auth";
inline constexpr int kCurrentTokenVersion = 2;
inline constexpr std::string_view kTokenTag = "signature";

struct TokenAuth {
  std::string Server;     // the token type, naming the server kind
  std::string Challenge;  // the server's challenge
};

struct TokenKey {
  oxbeam1::UID UID;
  libob::NormalizedUsername Username;
  oxbeam1::KID KID;
};

struct TokenBody {
  TokenAuth Auth;
  TokenKey Key;
  std::string Type;
  int Version = 0;
};

struct TokenClient {
  std::string Name;
  std::string Version;
};

class Token {
 public:
  Token(const oxbeam1::UID& uid, const libob::NormalizedUsername& username, const oxbeam1::KID& kid,
        std::string server, std::string challenge, int64_t now, int expire_in, std::string client_name,
        std::string client_version);

  TokenBody Body;
  TokenClient Client;
  int64_t CreationTime = 0;  // seconds since 1970
  int ExpireIn = 0;          // seconds
  std::string Tag;

  // The compact JSON encoding.
  base::Bytes Bytes() const;
  std::string String() const;

  // Whole seconds, rounded up, until the token expires; negative after.
  int64_t TimeRemaining(base::Clock& clock = base::SystemClock()) const;

  const std::string& Server() const { return Body.Auth.Server; }
  const std::string& Challenge() const { return Body.Auth.Challenge; }
  const oxbeam1::UID& UID() const { return Body.Key.UID; }
  const oxbeam1::KID& KID() const { return Body.Key.KID; }
  const libob::NormalizedUsername& Username() const { return Body.Key.Username; }
  const std::string& Type() const { return Body.Type; }
  int Version() const { return Body.Version; }
  const std::string& ClientName() const { return Client.Name; }
  const std::string& ClientVersion() const { return Client.Version; }
};

}  // namespace auth
