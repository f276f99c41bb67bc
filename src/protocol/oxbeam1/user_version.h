// Operations on user versions, version vectors and sig-chain locations.
#pragma once

#include <string>

#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/upak.h"

namespace oxbeam1 {

// "uid%eldestSeqno".
std::string String(const UserVersion& v);
// The bare user ID for the first incarnation (eldest 1), otherwise String.
std::string PercentForm(const UserVersion& v);
bool Eq(const UserVersion& a, const UserVersion& b);

// Equal only when ID, sig hints and sig chain are all non-zero and pairwise
// equal; the caching time is not compared.
bool Equal(const UserVersionVector& a, const UserVersionVector& b);

bool Eq(const SigChainLocation& a, const SigChainLocation& b);
// False across sequence types.
bool LessThanOrEqualTo(const SigChainLocation& a, const SigChainLocation& b);

}  // namespace oxbeam1
