// Paths from a signed root down to one leaf of the server's merkle tree, and
// the leaves found there. A path is checked hash by hash; absence from the
// tree is accepted only where the path proves it, so a server cannot hide an
// entry by cutting the path short.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "jsonw/wrapper.h"
#include "libob/merkle/node_hash.h"
#include "libob/sigchain/merkle_triple.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace logger {
class Logger;
}

namespace libob {

struct PathStep {
  std::string prefix;
  std::string node;  // the node's JSON text as the server sent it
};

using PathSteps = std::vector<PathStep>;

// The leaf value under the identifier. MerkleNotFoundError when the path
// proves the identifier absent: its last node is a leaf node without it, or an
// interior node none of whose keys prefixes it. Any other fault, a path cut
// above a matching child included, is a plain error.
base::Result<jsonw::Wrapper> VerifyPath(const PathSteps& path, const NodeHash& current, const std::string& identifier);

// Absent or null gives no steps.
base::Result<PathSteps> importPathFromJSON(const jsonw::Wrapper& w);
base::Result<PathStep> pathStepFromJSON(const jsonw::Wrapper& w);

struct MerkleGenericLeaf {
  oxbeam1::UserOrTeamID LeafID;
  std::optional<MerkleTriple> Public;
  std::optional<MerkleTriple> Private;
};

struct MerkleUserLeaf {
  std::optional<MerkleTriple> public_;
  std::optional<MerkleTriple> private_;
  int64_t idVersion = 0;
  std::string username;
  oxbeam1::UID uid;
  oxbeam1::KID eldest;

  const std::optional<MerkleTriple>& Public() const { return public_; }
  MerkleGenericLeaf ToGeneric() const { return {uid.AsUserOrTeam(), public_, private_}; }
};

struct MerkleTeamLeaf {
  oxbeam1::TeamID TeamID;
  std::optional<MerkleTriple> Public;
  std::optional<MerkleTriple> Private;

  MerkleGenericLeaf ToGeneric() const { return {TeamID.AsUserOrTeam(), Public, Private}; }
};

// Absent, null or [] gives none.
base::Result<std::optional<MerkleTriple>> parseTriple(const jsonw::Wrapper& w);
// No value (nullopt) gives an empty leaf.
base::Result<MerkleUserLeaf> parseMerkleUserLeaf(const base::Context& ctx, const std::optional<jsonw::Wrapper>& w,
                                                 logger::Logger& log);
base::Result<MerkleTeamLeaf> parseMerkleTeamLeaf(const base::Context& ctx, const std::optional<jsonw::Wrapper>& w,
                                                 logger::Logger& log);

}  // namespace libob
