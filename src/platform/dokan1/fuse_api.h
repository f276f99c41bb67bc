// The FUSE 3 interface, for this package's own .cpp files only.
#pragma once

#define FUSE_USE_VERSION 314
#include <fuse.h>
#include <fuse_lowlevel.h>
