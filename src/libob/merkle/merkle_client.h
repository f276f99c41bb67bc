// MerkleClient: the client library's client of the server's merkle tree. It
// fetches signed roots, proves that a new root descends from the last one it
// accepted by a skip sequence, checks the root's signature against the
// configured signing keys, and keeps the last accepted root in the local
// database. Any task may call it; one reader-writer lock guards the verified
// roots, the last root and the first root with skips, and is held across a
// root's signature check and store so that only one check runs at a time.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "libob/api/api.h"
#include "libob/merkle/merkle_path.h"
#include "libob/merkle/merkle_root.h"
#include "libob/naclwrap/generic_key.h"

namespace libob {

inline constexpr oxbeam1::Seqno FirstProdMerkleSeqnoWithSkips = 835903;

// The kinds of MerkleClientError.
enum merkleClientErrorType : int {
  merkleErrorNoKnownKey = 1,
  merkleErrorNoLegacyUIDRoot = 2,
  merkleErrorUIDMismatch = 3,
  merkleErrorNoSkipSequence = 4,
  merkleErrorSkipSequenceOrder = 5,
  merkleErrorSkipMissing = 6,
  merkleErrorSkipHashMismatch = 7,
  merkleErrorLeftBookend = 8,
  merkleErrorRightBookend = 9,
  merkleErrorHashMetaMismatch = 10,
};

// What the client asks of the special key ring over the root signing keys.
class MerkleKeyring {
 public:
  virtual ~MerkleKeyring() = default;
  virtual bool IsValidKID(const oxbeam1::KID& kid) const = 0;
  // Null without error when the ring has no key for the ID.
  virtual base::Result<std::shared_ptr<GenericKey>> Load(const base::Context& ctx, const oxbeam1::KID& kid) = 0;
};

// What a user lookup asks of the user's signature hints.
class MerkleSigHints {
 public:
  virtual ~MerkleSigHints() = default;
  virtual int Version() const = 0;
  // Takes the hints update a path reply carries.
  virtual base::Error RefreshWith(const base::Context& ctx, const jsonw::Wrapper& update) = 0;
};

// The user fields of a user path reply.
struct merkleUserInfoT {
  oxbeam1::UID uid;
  PathSteps uidPath;  // in the legacy username tree
  int64_t idVersion = 0;
  std::string username;
  std::string usernameCased;
};

// Newest first.
using SkipSequence = std::vector<MerkleRootPayload>;

base::Error VerifySkipSequence(const base::Context& ctx, GlobalContext& g, const SkipSequence& s,
                               oxbeam1::Seqno newer, oxbeam1::Seqno older);

class MerkleClientStandard : public MerkleClient, public Contextified {
 public:
  MerkleClientStandard(GlobalContext& g, std::shared_ptr<MerkleKeyring> keyring)
      : Contextified(&g), keyring_(std::move(keyring)) {}

  base::Error init(const base::Context& ctx);
  std::shared_ptr<MerkleRoot> LastRoot() const;
  std::optional<oxbeam1::Seqno> FirstSeqnoWithSkips() const;
  base::Result<std::shared_ptr<MerkleRoot>> FetchRootFromServer(const base::Context& ctx, base::Duration freshness);
  base::Result<std::shared_ptr<MerkleRoot>> FetchRootFromServerBySeqno(const base::Context& ctx,
                                                                     oxbeam1::Seqno lower_bound);
  base::Result<std::optional<jsonw::Wrapper>> LastRootToSigJSON();

  base::Error verifySkipSequenceAndRootThenStore(const base::Context& ctx, const std::optional<SkipSequence>& seq,
                                                 const std::shared_ptr<MerkleRoot>& root,
                                                 const std::shared_ptr<MerkleRoot>& last, const APIRes& reply);
  base::Error verifySkipSequenceAndRootHistorical(const base::Context& ctx, const std::optional<SkipSequence>& seq,
                                                  const std::shared_ptr<MerkleRoot>& root,
                                                  const std::shared_ptr<MerkleRoot>& last, const APIRes& reply);
  base::Result<std::optional<SkipSequence>> readSkipSequenceFromAPIRes(const base::Context& ctx, const APIRes& reply,
                                                                       const std::shared_ptr<MerkleRoot>& this_root,
                                                                       const std::shared_ptr<MerkleRoot>& last);

  // args name the user, as {"uid": the UID}.
  base::Result<MerkleUserLeaf> LookupUser(const base::Context& ctx, const HTTPArgs& args, MerkleSigHints* sigHints);
  base::Result<MerkleTeamLeaf> LookupTeam(const base::Context& ctx, const oxbeam1::TeamID& teamID);
  // Under the older root of that hash meta; the last root stays.
  base::Result<MerkleGenericLeaf> LookupLeafAtHashMeta(const base::Context& ctx, const oxbeam1::UserOrTeamID& leafID,
                                                       const oxbeam1::HashMeta& hashMeta);
  base::Result<std::string> LookupUsername(const base::Context& ctx, const oxbeam1::UID& uid) override;

 private:
  struct PathReply {
    std::shared_ptr<MerkleRoot> root;
    PathSteps path;
    std::optional<SkipSequence> skips;
    merkleUserInfoT user;
    APIRes reply;
  };
  base::Result<APIRes> lookupPathAndSkipSequenceHelper(const base::Context& ctx, HTTPArgs args,
                                                       const MerkleSigHints* sigHints,
                                                       const std::shared_ptr<MerkleRoot>& last);
  base::Result<PathReply> lookupPathAndSkipSequence(const base::Context& ctx, const HTTPArgs& args,
                                                    MerkleSigHints* sigHints, const std::shared_ptr<MerkleRoot>& last,
                                                    bool user);
  base::Error readPathFromAPIRes(const base::Context& ctx, PathReply& out);
  base::Error readUserFields(PathReply& out);
  base::Result<MerkleUserLeaf> verifyUser(const base::Context& ctx, const MerkleRoot& root, const PathSteps& path,
                                          const oxbeam1::UID& uid);
  base::Result<MerkleTeamLeaf> verifyTeam(const base::Context& ctx, const MerkleRoot& root, const PathSteps& path,
                                          const oxbeam1::TeamID& teamID);
  base::Result<MerkleGenericLeaf> verifyUserOrTeam(const base::Context& ctx, const MerkleRoot& root,
                                                   const PathSteps& path, const oxbeam1::UserOrTeamID& id);
  base::Result<std::optional<jsonw::Wrapper>> verifyLeafValue(const base::Context& ctx, const MerkleRoot& root,
                                                              const PathSteps& path, const std::string& id,
                                                              std::string_view kind);
  base::Result<std::string> verifyUsername(const base::Context& ctx, const MerkleRoot& root,
                                           const merkleUserInfoT& info);

  base::Result<std::shared_ptr<MerkleRoot>> fetchRootFromServer(const base::Context& ctx,
                                                                const std::shared_ptr<MerkleRoot>& last);
  base::Error verifySkipSequence(const base::Context& ctx, const std::optional<SkipSequence>& seq,
                                 const std::shared_ptr<MerkleRoot>& this_root,
                                 const std::shared_ptr<MerkleRoot>& last, bool historical);
  base::Error verifySkipSequenceAndRootHelper(const base::Context& ctx, const std::optional<SkipSequence>& seq,
                                              const std::shared_ptr<MerkleRoot>& root,
                                              const std::shared_ptr<MerkleRoot>& last, const APIRes& reply,
                                              bool historical);
  base::Error verifyAndStoreRootHelper(const base::Context& ctx, const std::shared_ptr<MerkleRoot>& root,
                                       std::optional<oxbeam1::Seqno> cached, bool historical);
  void storeRootLocked(const std::shared_ptr<MerkleRoot>& root, bool is_first_skip);
  base::Result<std::shared_ptr<MerkleRoot>> dbLookup(const base::Context& ctx, const std::string& key);
  bool ProdMode() const;

  std::shared_ptr<MerkleKeyring> keyring_;
  mutable std::shared_mutex mu_;
  std::map<oxbeam1::Seqno, std::string> verified_;  // seqno to the short hash checked
  std::shared_ptr<MerkleRoot> lastRoot_;
  std::shared_ptr<MerkleRoot> firstSkip_;
};

// Compares a leaf with a loaded user and with what was asked for; an empty
// username skips the name comparison.
base::Error MatchUser(const MerkleUserLeaf& leaf, const User& user, const oxbeam1::UID& uid,
                      const NormalizedUsername& username);

// The context's merkle client, trusting the roots that `keyring`'s keys sign.
std::shared_ptr<MerkleClient> NewMerkleClient(GlobalContext& g, std::shared_ptr<MerkleKeyring> keyring);

}  // namespace libob
