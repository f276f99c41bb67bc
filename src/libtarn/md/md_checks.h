// The checks that both record formats share: a record's internal
// consistency, who may have made it, whether one record may follow another,
// and who modified it last. Version 3 gives its text errors a stack and
// version 2 gives them plain; `withStack` picks. Every check is pure.
#pragma once

#include "base/error.h"
#include "libtarn/md/bare_root_metadata.h"
#include "tarnmd/id.h"
#include "tlf/handle.h"

namespace libtarn::md_internal {

base::Error styled(bool withStack, base::Error err);

// rev + 1, wrapping past the largest revision rather than overflowing.
tarnmd::Revision nextRevision(tarnmd::Revision rev);

// The revision against the previous root, the private data and the branch.
base::Error checkRevisionDataAndBranch(const BareRootMetadata& md, bool withStack);

// The writer and user verdicts; writer first.
base::Error checkModifiers(const BareRootMetadata& md, bool writerOK, bool userOK, bool withStack);

// The verdicts of a handle that is not a team's.
base::Error checkModifiersByHandle(const BareRootMetadata& md, const tlf::Handle& h, bool withStack);

// `next` after `curr`. Version 3 (`v3`) tolerates a metadata disk usage off
// when both carry the same metadata ref bytes.
base::Error checkValidSuccessor(const BareRootMetadata& curr, const tarnmd::ID& currID,
                                const BareRootMetadata& next, bool v3);

// The same failures as the metadata server's status errors.
base::Error toServerError(const BareRootMetadata& curr, const BareRootMetadata& next, base::Error err);

// The last writer (unless the writer part was copied), the key of the
// record's own writer signature where it has one (version 2), and the last
// user.
base::Error checkLastModifiedBy(const BareRootMetadata& md, const oxbeam1::UID& uid,
                                const tarncrypto::VerifyingKey& key, const tarncrypto::VerifyingKey* writerSigKey,
                                bool withStack);

// The record's folder type against the handle's.
base::Error checkHandleType(const tlf::ID& id, const tlf::Handle& h);

}  // namespace libtarn::md_internal
