// PGP-style identities, "name (comment) <email>": what the user IDs of a PGP
// key are parsed into and compared with.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "crypto/openpgp/packet/userid.h"
#include "libob/username/normalized_username.h"

namespace libob {

class GlobalContext;

struct Identity {
  std::string Username;
  std::string Comment;
  std::string Email;

  // The non-empty parts joined by one blank: name, "(comment)", "<email>".
  std::string Format() const;
  std::string String() const { return Format(); }
  // Null when a part cannot go into a user ID (a parenthesis, an angle
  // bracket or NUL inside it).
  std::shared_ptr<packet::UserId> ToPGPUserID() const;

  friend bool operator==(const Identity&, const Identity&) = default;
};

base::Result<Identity> ParseIdentity(std::string_view text);

// "<maker's domain>/<name>" with "<name>@<maker's domain>"; an empty name
// stands for the configured user.
Identity OxbeamIdentity(const GlobalContext& g, const NormalizedUsername& name);

}  // namespace libob
