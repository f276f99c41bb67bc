/*
 * Folds a second copy of a key into a bundle in place: identities are matched by name, subkeys by
 * fingerprint, and those the bundle lacks are added. Where both copies have an entry, the later
 * self-signature or subkey binding wins. combineSignatures joins the signature lists of an
 * identity and the revocations of the key.
 */
#include <map>
#include <set>

#include "libob/pgp/key_bundle.h"

namespace libob {

std::vector<openpgp::SignaturePtr> combineSignatures(std::vector<openpgp::SignaturePtr> existing,
                                                     const std::vector<openpgp::SignaturePtr>& incoming) {
  // Holds the kinds `existing` had at the start and is not extended: {SHA-256} joined with
  // {SHA-256, SHA-512, SHA-512} gives one SHA-256 and both SHA-512.
  std::set<hashes::Kind> seen;
  for (const openpgp::SignaturePtr& s : existing) seen.insert(s->Hash);
  for (const openpgp::SignaturePtr& s : incoming) {
    if (!seen.contains(s->Hash)) existing.push_back(s);
  }
  return existing;
}

void PGPKeyBundle::MergeKey(const PGPKeyBundle& other) {
  for (const auto& [name, theirs] : other.Entity->Identities) {
    auto mine = Entity->Identities.find(name);
    if (mine == Entity->Identities.end()) {
      // The record is shared, not copied, so later changes to it show in both bundles.
      Entity->Identities[name] = theirs;
      continue;
    }
    openpgp::Identity& id = *mine->second;
    id.Signatures = combineSignatures(std::move(id.Signatures), theirs->Signatures);
    // On equal times the bundle's own signature stays.
    if (theirs->SelfSignature->CreationTime > id.SelfSignature->CreationTime) id.SelfSignature = theirs->SelfSignature;
  }

  Entity->Revocations = combineSignatures(std::move(Entity->Revocations), other.Entity->Revocations);

  // Positions are kept rather than pointers, since push_back below may move the subkeys in memory.
  std::map<openpgp::Fingerprint, size_t> index;
  for (size_t i = 0; i < Entity->Subkeys.size(); ++i) index[Entity->Subkeys[i].PublicKey->Fingerprint] = i;
  for (const openpgp::Subkey& theirs : other.Entity->Subkeys) {
    auto at = index.find(theirs.PublicKey->Fingerprint);
    if (at == index.end()) {
      Entity->Subkeys.push_back(theirs);
      continue;
    }
    openpgp::Subkey& mine = Entity->Subkeys[at->second];
    if (theirs.Sig->CreationTime > mine.Sig->CreationTime) {
      mine.Sig = theirs.Sig;
      if (theirs.Revocation != nullptr) mine.Revocation = theirs.Revocation;
    }
  }
}

}  // namespace libob
