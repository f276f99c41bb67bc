// The key family's PGP operations, over PGPKeyBundle: the full hash of a
// version, the copy without revocations, the merge of two versions and the
// user's identity at the service's e-mail domain. Any other key is not a
// PGP key to them: no hash, no copy, no identity, and a merge leaves it be.
#pragma once

#include <memory>

#include "libob/keyfamily/pgp_keys.h"

namespace libob {

std::shared_ptr<const PGPKeyOps> NewPGPBundleKeyOps();

}  // namespace libob
