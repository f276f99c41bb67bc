// User and team IDs: 16 bytes as 32 hex characters, the kind told by the last
// byte (user 0x00 or 0x19, root team 0x24, subteam 0x25). Text comparisons are
// exact: the same bytes in upper-case hex are a different ID.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/nullable.h"
#include "base/result.h"
#include "protocol/oxbeam1/text_id.h"

namespace oxbeam1 {

class UserOrTeamID;

class UID : public TextId<UID> {
 public:
  using TextId::TextId;
  using TextId::Equal;
  using TextId::Less;
  using TextId::NotEqual;

  // The decoded bytes; null when the text is not hex (no length check).
  base::Bytes ToBytes() const;
  UserOrTeamID AsUserOrTeam() const;
};

class TeamID : public TextId<TeamID> {
 public:
  using TextId::TextId;
  using TextId::Eq;
  using TextId::Equal;
  using TextId::Less;
  using TextId::NotEqual;

  base::Bytes ToBytes() const;
  UserOrTeamID AsUserOrTeam() const;
  // The text ends in "25".
  bool IsSubTeam() const;
};

class UserOrTeamID : public TextId<UserOrTeamID> {
 public:
  using TextId::TextId;
  using TextId::Equal;
  using TextId::Less;
  using TextId::NotEqual;

  // 0 for equal text, -1 when this one sorts first, 1 otherwise.
  int Compare(const UserOrTeamID& other) const;
  base::Bytes ToBytes() const;

  // Kind tests on the decoded bytes (valid hex of either case, 16 bytes).
  bool IsUser() const;
  bool IsTeam() const;
  bool IsSubteam() const;
  bool IsTeamOrSubteam() const;
  bool IsValidID() const;

  base::Result<UID> AsUser() const;
  base::Result<TeamID> AsTeam() const;
  // For callers that already know the kind: the other kind stops the program.
  UID AsUserOrBust() const;
  TeamID AsTeamOrBust() const;

  // The first 4 bytes as a little-endian number, modulo `shards`.
  base::Result<int> GetShard(int shards) const;
};

base::Result<UID> UIDFromString(std::string_view text);
base::Result<TeamID> TeamIDFromString(std::string_view text);

// Test IDs: n in little-endian hex, zero-padded, with the kind's suffix.
UID MakeTestUID(uint32_t n);
TeamID MakeTestTeamID(uint32_t n);

}  // namespace oxbeam1
