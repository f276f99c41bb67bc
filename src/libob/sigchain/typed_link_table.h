// What a typed link does to the identity table it joins: every kind enters the
// link index, and some kinds add themselves to a list of their own. The
// identity table implements it; the kinds' insertIntoTable calls it.
#pragma once

#include <memory>
#include <vector>

#include "libob/username/normalized_username.h"

namespace libob {

class CryptocurrencyChainLink;
class RemoteProofChainLink;
class TrackChainLink;
class TypedChainLink;

class TypedLinkTable {
 public:
  virtual ~TypedLinkTable() = default;
  // The link index, with the revocations the link makes.
  virtual void insertLink(const std::shared_ptr<TypedChainLink>& link) = 0;
  virtual void insertRemoteProof(const std::shared_ptr<RemoteProofChainLink>& link) = 0;
  virtual void appendCryptocurrency(const std::shared_ptr<CryptocurrencyChainLink>& link) = 0;
  virtual void appendTrack(const std::shared_ptr<TrackChainLink>& link) = 0;
  // The tracks of a user, oldest first; null when the user was never tracked.
  virtual const std::vector<std::shared_ptr<TrackChainLink>>* tracksOf(const NormalizedUsername& name) const = 0;
};

}  // namespace libob
