// The client library's makers as the program has them: each slot holds the
// standard maker of its part (the team loader and the assertion context have
// none in this program and stay empty). The start-up puts this table in
// place; a test that runs a few parts takes their slots from it.
#pragma once

#include "libob/globals/components.h"

namespace libob {

ComponentMakers ClientLibraryMakers();

}  // namespace libob
