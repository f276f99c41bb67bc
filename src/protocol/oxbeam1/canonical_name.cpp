/*
 * Compares the cheap parts first, name and folder ID, then the lengths of the break lists, and
 * last looks up the second list's user names in a set built from the first.
 */
#include "protocol/oxbeam1/canonical_name.h"

#include <set>
#include <string>

namespace oxbeam1 {

bool Eq(const CanonicalTLFNameAndIDWithBreaks& a, const CanonicalTLFNameAndIDWithBreaks& b) {
  if (a.CanonicalName != b.CanonicalName || !(a.TlfID == b.TlfID)) return false;
  const auto& mine = a.Breaks.Breaks;
  const auto& theirs = b.Breaks.Breaks;
  if (mine.size() != theirs.size()) return false;
  std::set<std::string> users;
  for (const auto& failure : mine) users.insert(failure.User.Username);
  for (const auto& failure : theirs) {
    if (!users.contains(failure.User.Username)) return false;
  }
  return true;
}

}  // namespace oxbeam1
