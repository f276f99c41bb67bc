// Names of the functions a record reports: the caller's, and the chain of
// callers for "%{callpath}".
#pragma once

#include <string>
#include <string_view>

namespace logging {

// The qualified name in a compiler's function signature:
// "void a::b::C<int>::f(int) const" gives "a::b::C<int>::f".
std::string_view QualifiedFunctionName(std::string_view signature);

// A qualified name split at its first "::" (outside template arguments): the
// outermost namespace is the package, the rest the function. Both are "???"
// when there is no such split.
struct FunctionParts {
  std::string_view package;
  std::string_view function;
};
FunctionParts SplitFunctionName(std::string_view qualified);

// The last "::"-separated element (outside template arguments).
std::string_view ShortFunctionName(std::string_view name);

// The chain of calling functions above the caller of CallPath, outermost first,
// as short names joined by "." (see the formatter's "callpath" verb). Frames
// whose names the binary does not export print as "???".
std::string CallPath(int depth);

}  // namespace logging
