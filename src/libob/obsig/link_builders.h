// The payloads of the signing user's new links, one builder per link type.
// Each runs the envelope with the user as signer and adds the type's section
// to the body; an envelope failure gives no payload.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "jsonw/wrapper.h"
#include "libob/naclwrap/generic_key.h"
#include "libob/text/cryptocurrency.h"
#include "protocol/oxbeam1/device_id.h"
#include "protocol/oxbeam1/kid.h"
#include "protocol/oxbeam1/sig_id.h"

namespace libob {

class IdentifyOutcome;
class MerkleRoot;
class ServiceType;
class UserStandard;

using SigningKeyPtr = std::shared_ptr<const GenericKey>;

// "track" of `tracked`, with `remote_proofs`, the identify outcome's tracking
// statement (TrackingStatement of the outcome). A failed statement leaves
// "track" out: the payload comes back together with that error.
base::Result<jsonw::Wrapper> TrackingProofFor(const UserStandard& me, const SigningKeyPtr& key,
                                              const UserStandard& tracked, const jsonw::Wrapper& remote_proofs);
// The JSON text of `me`'s track statement of `tracked` under the identify
// outcome, made with me's device signing key; each error as it is.
base::Result<std::string> TrackStatementJSON(const UserStandard& me, const UserStandard& tracked,
                                             const IdentifyOutcome& outcome);
base::Result<jsonw::Wrapper> UntrackingProofFor(const UserStandard& me, const SigningKeyPtr& key,
                                                const UserStandard& untracked);
base::Result<jsonw::Wrapper> ServiceProof(const UserStandard& me, const SigningKeyPtr& key, const ServiceType& type,
                                          std::string_view remote_name);

// The payload without "auth" when the random source fails comes back in
// `partial` together with that error.
base::Result<jsonw::Wrapper> AuthenticationProof(const UserStandard& me, const SigningKeyPtr& key,
                                                 std::string_view session, int expire_in,
                                                 jsonw::Wrapper* partial = nullptr);
// `device_id` may be empty; a given one must be a device of `me`.
base::Result<jsonw::Wrapper> RevokeKeysProof(const UserStandard& me, const SigningKeyPtr& key,
                                             const std::vector<oxbeam1::KID>& kids, const oxbeam1::DeviceID& device_id,
                                             const MerkleRoot* root);
base::Result<jsonw::Wrapper> RevokeSigsProof(const UserStandard& me, const SigningKeyPtr& key,
                                             const std::vector<oxbeam1::SigID>& sig_ids, const MerkleRoot* root);
// `revoke` may be empty.
base::Result<jsonw::Wrapper> CryptocurrencySig(const UserStandard& me, const SigningKeyPtr& key,
                                               std::string_view address, CryptocurrencyType type,
                                               const oxbeam1::SigID& revoke, const MerkleRoot* root);
base::Result<jsonw::Wrapper> UpdatePassphraseProof(const UserStandard& me, const SigningKeyPtr& key,
                                                   std::string_view pwh, int64_t generation,
                                                   const oxbeam1::KID& pdpka5_kid);
base::Result<jsonw::Wrapper> UpdateEmailProof(const UserStandard& me, const SigningKeyPtr& key,
                                              std::string_view email);

// The tracking statement's untrack counterpart: "basics" with the name, and "id".
jsonw::Wrapper ToUntrackingStatementBasics(const UserStandard& u);
void ToUntrackingStatement(const UserStandard& u, jsonw::Wrapper& body);

}  // namespace libob
