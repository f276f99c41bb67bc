// What a new file or directory gets beyond its name.
#pragma once

#include <sys/types.h>

#include "platform/dokan1/fuse_request.h"

namespace dokan1 {

// Gives a file the program has just made the mode it was made with. The file
// is made either way: where the mode cannot be kept, its attributes show what
// was kept instead.
inline void GiveMode(Request& r, OpenFile* file, mode_t mode) {
  (void)r.program().SetMode(file, mode & 07777);
}

}  // namespace dokan1
