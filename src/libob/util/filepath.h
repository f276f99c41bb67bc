// Path joining and cleaning with the separator of the platform the program
// runs on ("\" on Windows, "/" elsewhere).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace libob {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The shortest equivalent path: separators collapsed, "." dropped, ".."
// resolved against the part before it; "." for an empty path.
std::string FilepathClean(std::string_view path);

// The non-empty elements joined by the separator and cleaned; empty when all
// elements are empty.
std::string FilepathJoin(std::initializer_list<std::string_view> elements);
std::string FilepathJoin(const std::vector<std::string>& elements);

// The last element of the path ("." for an empty path).
std::string FilepathBase(std::string_view path);

}  // namespace libob
