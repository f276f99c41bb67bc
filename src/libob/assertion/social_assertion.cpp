/*
 * Parses one atom and reports its user and service only when the atom is remote.
 */
#include "libob/assertion/social_assertion.h"

#include "libob/assertion/atoms.h"

namespace libob {

std::pair<oxbeam1::SocialAssertion, bool> NormalizeSocialAssertion(const AssertionContext* ctx,
                                                                   std::string_view text) {
  // Strict parsing makes a bare name such as "bob" fail here instead of becoming an "oxbeam" atom.
  base::Result<AssertionURLPtr> url = ParseAssertionURL(ctx, text, true);
  if (!url.ok() || !(*url)->IsRemote()) return {oxbeam1::SocialAssertion{}, false};
  oxbeam1::SocialAssertion out;
  out.User = (*url)->GetValue();
  out.Service = (*url)->GetKey();
  return {out, true};
}

}  // namespace libob
