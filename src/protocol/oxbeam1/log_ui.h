// How the program writes the lines that the local service sends to its log UI.
#pragma once

#include "logger/logger.h"
#include "protocol/oxbeam1/enums.h"

namespace oxbeam1 {

// The logging operation for a line of the given level. NONE, FATAL and levels
// outside the table become warnings: nothing the service sends stops this
// program. The line's text is then written with the format "%s".
logger::Op LogUiOp(LogLevel level);

}  // namespace oxbeam1
