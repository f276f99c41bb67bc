// User ID (RFC 4880 section 5.11) and user attribute (5.12) packets.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "crypto/openpgp/packet/literal.h"
#include "crypto/openpgp/packet/packet.h"

namespace packet {

class UserId : public Packet {
 public:
  std::string Id;  // the whole text
  std::string Name, Comment, Email;

  base::Error parse(const streams::ReaderPtr& body) override;
  base::Error Serialize(streams::Writer& w) const;
};

// "name (comment) <email>" from its parts; null when a part holds a
// parenthesis, an angle bracket or NUL.
std::shared_ptr<UserId> NewUserId(std::string_view name, std::string_view comment,
                                  std::string_view email);

struct UserIdParts {
  std::string name, comment, email;
};
UserIdParts parseUserId(std::string_view id);
bool hasInvalidCharacters(std::string_view s);

class UserAttribute : public Packet {
 public:
  std::vector<OpaqueSubpacket> Contents;

  base::Error parse(const streams::ReaderPtr& body) override;
  base::Error Serialize(streams::Writer& w) const;
  // The image data of each image subpacket, after its 16-byte header.
  std::vector<base::Bytes> ImageData() const;
};

}  // namespace packet
