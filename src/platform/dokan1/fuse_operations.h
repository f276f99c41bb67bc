// The FUSE operations: each one the sequence of program callbacks that a
// Windows caller's request for the same thing would make.
#pragma once

struct fuse_operations;

namespace dokan1 {

// Attribute and entry timeouts, in seconds: short, because changes the program
// learns of from elsewhere never reach the kernel's caches.
inline constexpr double kAttributeTimeout = 1.0;

const fuse_operations& FuseOperations();

}  // namespace dokan1
