// Line formats made of verbs: "%{name}" or "%{name:layout}" between static
// text. The verbs:
//   time       the record's time; the layout is a time layout (base/time_format.h),
//              by default RFC 3339 with up to three fraction digits
//   level id pid program module message
//              printed through "%" + layout ("%{level:.4s}", "%{id:03x}")
//   longfile shortfile   source path or base name, ":" and the line
//   longpkg shortpkg longfunc shortfunc
//              the calling function's package (outermost namespace) and name
//   callpath   the chain of calling functions; the layout is a depth
//   color      the level's colour escape; "bold" and "reset" give those forms
#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"
#include "logging/record.h"

namespace logging {

base::Result<std::shared_ptr<Formatter>> NewStringFormatter(std::string_view pattern);
// As NewStringFormatter, but a bad pattern is a programming error.
std::shared_ptr<Formatter> MustStringFormatter(std::string_view pattern);

// The colour escapes by level; INFO has none.
std::string_view ColorSeq(Level level);
std::string_view ColorSeqBold(Level level);
inline constexpr std::string_view kColorReset = "\x1b[0m";

}  // namespace logging
