// Writing whole files. Each write goes to a new temporary file beside the
// target, is flushed to the disk and renamed over the target, so that a crash
// or a failure leaves either the old file or the new one, never a torn one. A
// failure removes the temporary file. A target that exists keeps its
// permission bits; a new one is made with `perm`.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"

namespace ioutil {

// Every failure is wrapped with "failed to write file %q".
base::Error WriteFile(std::string_view path, std::span<const uint8_t> data, uint32_t perm);

// For record files: a failure to create the file is wrapped with "failed to
// open %q"; the failures after it carry a stack and their own text (the
// system's error, or "short write").
base::Error WriteSerializedFile(std::string_view path, std::span<const uint8_t> data, uint32_t perm);

// Writes the whole file in place through the file calls, truncating what was
// there, with no flush and no rename: a sync group makes it last with its next
// sync but asks for none, and a crash may leave it torn. Only for a file whose
// reader tells a torn one and has another to fall back on. "failed to write
// file %q".
base::Error WriteInPlace(std::string_view path, std::span<const uint8_t> data, uint32_t perm);

}  // namespace ioutil
