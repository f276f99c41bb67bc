// The parts of a slash-separated path.
#pragma once

#include <string>
#include <string_view>

namespace ioutil {

// All but the last element: "." when there is no slash, "/" for a path in the
// root. Dir("a/b/c") is "a/b".
std::string Dir(std::string_view path);

// The last element, trailing slashes ignored: Base("a/b/") is "b", Base("/")
// is "/", Base("") is ".".
std::string Base(std::string_view path);

}  // namespace ioutil
