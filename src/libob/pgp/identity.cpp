#include "libob/pgp/identity.h"

#include <regex>

#include "base/format.h"
#include "libob/env/env.h"
#include "libob/globals/global_context.h"
#include "libob/tables/version.h"

namespace libob {

base::Result<Identity> ParseIdentity(std::string_view text) {
  static const std::regex kIdRE(R"re(^"?([^(<]*?)"?(?:\s*\((.*?)\)"?)?(?:\s*<(.*?)>)?$)re");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(text.begin(), text.end(), m, kIdRE)) {
    return base::Errorf("Bad PGP-style identity: %s", std::string(text));
  }
  return Identity{m[1].str(), m[2].str(), m[3].str()};
}

std::string Identity::Format() const {
  std::string out;
  auto add = [&out](std::string part) {
    if (!out.empty()) out += ' ';
    out += part;
  };
  if (!Username.empty()) add(Username);
  if (!Comment.empty()) add("(" + Comment + ")");
  if (!Email.empty()) add("<" + Email + ">");
  return out;
}

std::shared_ptr<packet::UserId> Identity::ToPGPUserID() const { return packet::NewUserId(Username, Comment, Email); }

Identity OxbeamIdentity(const GlobalContext& g, const NormalizedUsername& name) {
  const std::string user = name.String().empty() ? g.GetEnv().GetUsername().String() : name.String();
  const std::string domain(MakerDomain);
  return Identity{domain + "/" + user, "", user + "@" + domain};
}

}  // namespace libob
