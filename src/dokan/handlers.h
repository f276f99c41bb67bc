// The callback table handed to the library: each wired slot forwards to the
// handler of the same operation, which routes the call by slot and handle.
#pragma once

#include "platform/dokan1/dokan.h"

namespace dokan {

// Every slot the binding serves, FindFilesWithPattern only when asked.
void WireOperations(DOKAN_OPERATIONS& ops, bool with_pattern);

}  // namespace dokan
