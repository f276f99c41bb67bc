// Telling a social assertion (bob@twitter, https://example.com) from the
// other atoms, as folder names need.
#pragma once

#include <string_view>
#include <utility>

#include "libob/assertion/assertion_context.h"
#include "protocol/oxbeam1/common.h"

namespace libob {

// The normalised user and service of one atom that names an account on a
// proof service or a host, and true; an empty assertion and false for any
// other atom, a bare name or a failing check.
std::pair<oxbeam1::SocialAssertion, bool> NormalizeSocialAssertion(const AssertionContext* ctx,
                                                                   std::string_view text);

}  // namespace libob
