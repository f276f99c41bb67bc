// The client library's version, and the headers that name it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace libob {

inline constexpr std::string_view Version = "1.0.27";
// The maker's domain, which names the client in PGP identities.
inline constexpr std::string_view MakerDomain = "oxbeam.io";
// A build may set this (for example to a time stamp and a revision); empty here.
extern std::string PrereleaseBuild;

// Version, or "<version>-<build>" with a prerelease build.
std::string VersionString();

// The compiler that built the program, such as "gcc 12.2.0".
std::string ToolchainVersion();

// "windows:Oxbeam CLI (<toolchain>):1.0.27".
const std::string& UserAgent();
// "Oxbeam CLI 1.0.27 (windows)".
const std::string& PGPVersion();
// The "Comment" and "Version" header lines of every PGP block the library armours.
const std::map<std::string, std::string>& PGPArmorHeaders();

// Calls `out` with the three lines of the version message.
void VersionMessage(const std::function<void(std::string_view)>& out);

}  // namespace libob
