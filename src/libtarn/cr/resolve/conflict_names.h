// The names of conflict copies, and names made unique within a directory.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "base/time.h"

namespace libtarn {

class DirBlock;

// The name's base and its extension with the dot. "foo.tar.gz" keeps
// ".tar.gz" whole; a leading dot (".bashrc"), a dot before a separator and
// a dot followed by a space, slash or backslash give no extension.
std::pair<std::string, std::string> splitExtension(std::string_view name);

// "<base>.conflicted (<writer>'s <device> copy <yyyy-mm-dd>)<ext>" with the
// date of `t` in its own zone and "unknown" for an empty device.
std::string ConflictRenameHelper(const base::Time& t, const std::string& writer, const std::string& device,
                                 const std::string& original);

// `name`, or "<base> (n)<ext>" for the first n in 1..100 that `dir` lacks.
base::Result<std::string> uniquifyName(const DirBlock& dir, const std::string& name);

}  // namespace libtarn
