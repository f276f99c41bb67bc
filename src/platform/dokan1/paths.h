// Linux paths and names as the Windows paths and names the program sees, and
// back. Conversions are strict: a name that cannot be carried over exactly is
// refused, never altered.
#pragma once

#include <string>
#include <string_view>

namespace dokan1 {

// The Windows path of a FUSE path: "/" is "\" and "/a/b" is "\a\b". Returns 0,
// -EILSEQ for invalid UTF-8, or -EINVAL for a name holding a backslash (which
// would split it in two).
int WindowsPath(const char* path, std::u16string* out);

// The Windows path of entry `name` (one component, from the kernel) of
// directory `directory`: 0, -EILSEQ or -EINVAL as for WindowsPath. `out` is
// not where `directory` lies.
int ChildPath(std::u16string_view directory, std::string_view name, std::u16string* out);

// The Linux name of an entry the program lists; false when it can be none
// (invalid UTF-16, empty, "." or "..", or holding a "/").
bool LinuxName(std::u16string_view name, std::string* out);

// Moves `path` from `from` to `to` when it is `from` or lies below it; false
// (and `path` unchanged) otherwise.
bool RebasePath(std::u16string& path, std::u16string_view from, std::u16string_view to);

// The path as UTF-8 for log lines.
std::string PathForLog(std::u16string_view path);

}  // namespace dokan1
