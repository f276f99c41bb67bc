// The run modes, the Tor modes and the application types that the settings
// answer.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace libob {

// "prod", "staging" or "devel"; empty for none.
using RunMode = std::string;
inline constexpr std::string_view ProductionRunMode = "prod";
inline constexpr std::string_view StagingRunMode = "staging";
inline constexpr std::string_view DevelRunMode = "devel";
inline constexpr std::string_view NoRunMode = "";

// Exact and case-sensitive; empty text is no run mode and no error, any other
// text "unknown run mode: '%s'".
base::Result<RunMode> StringToRunMode(std::string_view text);

enum class TorMode : int { kNone = 0, kStrict = 1, kLeaky = 2 };

// "none", "strict" or "leaky"; any other text is none and "Unknown Tor mode: '%s'".
base::Result<TorMode> StringToTorMode(std::string_view text);

// What each mode allows: only strict forbids cookies, the session and CSRF
// headers and the headers that identify the client; both strict and leaky
// route traffic through Tor.
inline bool Enabled(TorMode m) { return m != TorMode::kNone; }
inline bool UseCookies(TorMode m) { return m != TorMode::kStrict; }
inline bool UseSession(TorMode m) { return m != TorMode::kStrict; }
inline bool UseCSRF(TorMode m) { return m != TorMode::kStrict; }
inline bool UseHeaders(TorMode m) { return m != TorMode::kStrict; }

// "mobile", "desktop", or empty for none.
using AppType = std::string;
inline constexpr std::string_view MobileAppType = "mobile";
inline constexpr std::string_view DesktopAppType = "desktop";
inline constexpr std::string_view NoAppType = "";

}  // namespace libob
