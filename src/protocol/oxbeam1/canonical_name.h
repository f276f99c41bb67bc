// Comparison of canonical folder names together with their identify breaks.
#pragma once

#include "protocol/oxbeam1/tlf_keys.h"

namespace oxbeam1 {

// Equal name and folder ID, and the same set of users among the failures
// (by user name, in any order; the failure details are not compared).
bool Eq(const CanonicalTLFNameAndIDWithBreaks& a, const CanonicalTLFNameAndIDWithBreaks& b);

}  // namespace oxbeam1
