// The FUSE operations: each one the sequence of program callbacks that a
// Windows caller's request for the same thing would make.
#pragma once

struct fuse_lowlevel_ops;

namespace dokan1 {

// How long, in seconds, the kernel may keep names and attributes it was told
// on a mount of the current session. Changes made through the mount reach its
// caches at once; changes the program learns of from elsewhere show after at
// most this long.
inline constexpr double kAttributeTimeout = 1.0;

const fuse_lowlevel_ops& FuseOperations();

}  // namespace dokan1
