/*
 * Encodes the server authentication token by appending JSON text piece by piece, so the key order
 * is fixed by the order of statements in String(). The constructor supplies type, version and tag
 * from the header's constants, and Bytes() wraps String(), so both forms carry the same
 * characters. TimeRemaining() works from the same creation time and lifetime that are encoded.
 */
#include "auth/token.h"

#include "base/duration.h"
#include "protocol/oxbeam1/encoding.h"

namespace auth {
namespace {

using oxbeam1::JsonQuote;

}  // namespace

Token::Token(const oxbeam1::UID& uid, const libob::NormalizedUsername& username, const oxbeam1::KID& kid,
             std::string server, std::string challenge, int64_t now, int expire_in, std::string client_name,
             std::string client_version)
    : Body{TokenAuth{std::move(server), std::move(challenge)}, TokenKey{uid, username, kid}, std::string(kTokenType),
           kCurrentTokenVersion},
      Client{std::move(client_name), std::move(client_version)},
      CreationTime(now),
      ExpireIn(expire_in),
      Tag(kTokenTag) {}

base::Bytes Token::Bytes() const { return base::Bytes::FromString(String()); }

std::string Token::String() const {
  std::string out;
  // Each literal closes the brackets left open by the earlier ones, so these appends can't be
  // moved or dropped singly.
  out += R"({"body":{"auth":{"server":)" + JsonQuote(Body.Auth.Server);
  out += R"(,"session":)" + JsonQuote(Body.Auth.Challenge);
  out += R"(},"key":{"uid":)" + JsonQuote(Body.Key.UID.String());
  out += R"(,"username":)" + JsonQuote(Body.Key.Username.String());
  out += R"(,"kid":)" + JsonQuote(Body.Key.KID.String());
  out += R"(},"type":)" + JsonQuote(Body.Type);
  out += R"(,"version":)" + std::to_string(Body.Version);
  out += R"(},"client":{"name":)" + JsonQuote(Client.Name);
  out += R"(,"version":)" + JsonQuote(Client.Version);
  out += R"(},"ctime":)" + std::to_string(CreationTime);
  out += R"(,"expire_in":)" + std::to_string(ExpireIn);
  out += R"(,"tag":)" + JsonQuote(Tag) + "}";
  return out;
}

int64_t Token::TimeRemaining(base::Clock& clock) const {
  const base::Time expiry = base::Time::FromUnix(CreationTime + ExpireIn);
  const int64_t ns = (expiry - clock.Now()).Nanoseconds();
  // Division truncates toward zero: 9.5 s gives 9 with a positive remainder, hence 10, while -10.5
  // s gives -10 with a negative remainder and stays -10.
  const int64_t second = base::kSecond.Nanoseconds();
  // Rounded up, also below zero.
  return ns / second + (ns % second > 0 ? 1 : 0);
}

}  // namespace auth
