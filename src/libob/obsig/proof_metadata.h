// The JSON payload of a new link of the signing user's sig chain: the common
// envelope and the key section every link body carries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "jsonw/wrapper.h"
#include "libob/naclwrap/generic_key.h"
#include "libob/sigchain/link_id.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/kid.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libob {

class GlobalContext;
class MerkleRoot;
class UserStandard;

// Sixteen 365-day years.
inline constexpr int kDefaultExpireIn = 504576000;

// The signer named in a key section.
struct UserBasic {
  oxbeam1::UID uid;
  std::string username;
};

struct KeySection {
  std::shared_ptr<const GenericKey> Key;
  oxbeam1::KID EldestKID;
  oxbeam1::KID ParentKID;
  bool HasRevSig = false;
  std::string RevSig;
  std::optional<UserBasic> SigningUser;
  bool IncludePGPHash = false;
  int PerUserKeyGeneration = 0;

  base::Result<jsonw::Wrapper> ToJSON() const;
};

struct ProofMetadata {
  const UserStandard* Me = nullptr;
  std::optional<UserBasic> SigningUser;
  oxbeam1::Seqno Seqno = 0;
  LinkID PrevLinkID;
  std::string LinkType;
  std::shared_ptr<const GenericKey> SigningKey;
  oxbeam1::KID Eldest;
  int64_t CreationTime = 0;
  int ExpireIn = 0;
  bool IncludePGPHash = false;
  int SigVersion = 0;
  int SeqType = 0;
  const ::libob::MerkleRoot* MerkleRoot = nullptr;

  base::Result<jsonw::Wrapper> ToJSON(GlobalContext& g) const;
  // The root the link names, or none when neither this nor the context knows one.
  std::optional<jsonw::Wrapper> merkleRootInfo(GlobalContext& g) const;
};

// The "client" object: the library's name and version.
jsonw::Wrapper clientInfo(GlobalContext& g);

struct SignedJSON {
  std::string sig;
  oxbeam1::SigID id;
  LinkID linkID;
};

// Signs the compact, key-sorted text of `payload`. When signing fails the
// link ID comes back in `partial` alongside the error.
base::Result<SignedJSON> SignJSON(const jsonw::Wrapper& payload, const GenericKey& key,
                                  LinkID* partial = nullptr);

}  // namespace libob
