// The stand-by File for calls on handles that are not open: every operation
// reports "INVALID FILE" through the mount's FileSystem and answers access
// denied.
#pragma once

#include <memory>

#include "dokan/file_system.h"

namespace dokan {

std::shared_ptr<File> NewErrorFile(std::shared_ptr<FileSystem> fs);

}  // namespace dokan
