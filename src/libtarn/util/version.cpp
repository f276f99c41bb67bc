/*
 * Joins a fixed version with a build-time macro; the overload without arguments passes
 * PrereleaseBuild() to the other, which does the formatting.
 */
#include "libtarn/util/version.h"

namespace libtarn {

std::string_view PrereleaseBuild() { return TARN_PRERELEASE_BUILD; }

std::string VersionString() { return VersionString(PrereleaseBuild()); }

std::string VersionString(std::string_view prerelease) {
  std::string out(Version);
  if (!prerelease.empty()) {
    out += '-';
    out += prerelease;
  }
  return out;
}

}  // namespace libtarn
