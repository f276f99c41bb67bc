// Why a message could not leave the outbox.
#pragma once

#include "protocol/chat1/enums.h"
