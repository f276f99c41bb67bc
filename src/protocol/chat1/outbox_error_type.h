// Why a message could not leave the outbox: the enum of that name, which the
// generated enums declare.
#pragma once

#include "protocol/chat1/enums.h"  // IWYU pragma: export
