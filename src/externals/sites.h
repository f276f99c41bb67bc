// The outside sites that proof instructions and checks point at.
#pragma once

#include <string_view>

namespace externals {

inline constexpr std::string_view kHackerNewsSite = "https://news.ycombinator.com";
inline constexpr std::string_view kHackerNewsAPI = "https://hacker-news.firebaseio.com";
inline constexpr std::string_view kRedditDesktopHost = "www.reddit.com";
inline constexpr std::string_view kRedditMobileHost = "i.reddit.com";

}  // namespace externals
