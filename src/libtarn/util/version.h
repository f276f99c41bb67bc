// The file system's version text.
#pragma once

#include <string>
#include <string_view>

namespace libtarn {

inline constexpr std::string_view Version = "1.0.2";

// The build text this program was built with (the TARN_PRERELEASE_BUILD
// setting); empty for a release build.
std::string_view PrereleaseBuild();

// Version, then "-" and the prerelease text when there is one.
std::string VersionString();
std::string VersionString(std::string_view prerelease);

}  // namespace libtarn
