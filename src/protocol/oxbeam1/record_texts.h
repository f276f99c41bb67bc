// Text forms of a few common records.
#pragma once

#include <string>

#include "protocol/oxbeam1/block.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/favorite.h"

namespace oxbeam1 {

// "private/name" or "public/name" by the Private flag; the folder type plays no part.
std::string ToString(const Folder& f);

// "blockHash,nonce-in-hex"; neither charged-to field appears.
std::string String(const BlockReference& r);

// "reference,liveCount".
std::string String(const BlockReferenceCount& c);

// "user@service".
std::string String(const SocialAssertion& a);

}  // namespace oxbeam1
