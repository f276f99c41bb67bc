// The text of a service status and its error form.
#pragma once

#include <string>

#include "base/error.h"
#include "protocol/oxbeam1/common.h"

namespace oxbeam1 {

// "desc (name/code)", or the empty text for code 0 (success).
std::string Error(const Status& s);

// No error for code 0; otherwise an error whose message is exactly Error(s).
base::Error ToError(const Status& s);

}  // namespace oxbeam1
