// Builds signed chain-link records of either format with our own signing
// code, as the server would serve them, for the tests of links, their checks
// and the merkle client.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jsonw/wrapper.h"
#include "libob/naclwrap/key_pairs.h"
#include "libob/sigchain/link_id.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/sig_id.h"

namespace libob::testing {

struct LinkSpec {
  std::string username = "alice";
  std::string uid;  // empty: derived from the name
  oxbeam1::Seqno seqno = 1;
  LinkID prev;
  std::string type = "eldest";
  int64_t ctime = 1257894000;
  int64_t expire_in = 100000000;
  int sig_version = 1;
  bool payload_kid = true;                // body.key.kid names the signer
  std::optional<std::string> server_kid;  // the record's "kid"
  std::optional<std::string> fingerprint;  // body.key.fingerprint
  std::optional<std::string> revoke_sig_id;
  std::optional<int64_t> merkle_root_seqno;
  std::optional<std::string> merkle_root_hash;
  // Format 2: the outer link's seqno and type when they should differ.
  std::optional<oxbeam1::Seqno> outer_seqno;
  std::optional<int> outer_type;
  // Format 1: the signature covers the payload and one newline.
  bool sign_trailing_newline = false;
  // More payload values by dotted path, set after the ones above.
  std::vector<std::pair<std::string, jsonw::Wrapper>> extra;
  // The record's "proof_text_full".
  std::optional<std::string> proof_text_full;
  // A delegated key's signature over the payload with `reverse_sig_path`
  // null, then stored at that path.
  std::optional<NaclSigningKeyPair> reverse_signer;
  std::string reverse_sig_path;
};

struct BuiltLink {
  jsonw::Wrapper record;  // the server's form, with "payload_hash"
  LinkID id;
  std::string payload;
  oxbeam1::SigID sig_id;
  base::Bytes outer;  // format 2 only
  base::Bytes signed_bytes;
};

// Any signing key: a NaCl key pair, or a PGP key that holds its secret.
BuiltLink BuildLink(const GenericKey& signer, const LinkSpec& spec);
// The record of a stubbed format-2 link: "s2" alone.
jsonw::Wrapper StubbedRecord(const BuiltLink& link);

NaclSigningKeyPair TestSigner(uint8_t seed);

// A chain of `n` links by one signer: an eldest link, then self-signatures.
std::vector<BuiltLink> BuildChain(const NaclSigningKeyPair& signer, int n, const std::string& username = "alice");
// The same with the user, times and key fields of `base`; its `extra` values
// go into the eldest link only.
std::vector<BuiltLink> BuildChain(const GenericKey& signer, int n, const LinkSpec& base);
// The members of a "sig/get" reply that serves the links: "sigs":[...].
std::string SigsMembers(const std::vector<BuiltLink>& links);

}  // namespace libob::testing
