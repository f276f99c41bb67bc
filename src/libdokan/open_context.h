// One open request as it walks down the drive.
#pragma once

#include <span>
#include <string>

#include "dokan/file_system.h"

namespace libdokan {

// Aliases and symbolic links followed by one request, in all.
inline constexpr int kMaxRedirections = 30;

// The caller wants a link itself, not what it points to.
inline constexpr uint32_t kFileOpenReparsePoint = 0x200000;

// Components of a request's path as it walks down: views of the one split
// path, so that no level copies the names below it.
using PathView = std::span<const std::string>;

// Dispositions that may make the last component.
bool isCreatingDisposition(uint32_t disposition);

struct openContext {
  dokan::FileInfo fi;
  dokan::CreateData cd;
  int redirectionsLeft = kMaxRedirections;
  // The request named the folder list in upper case ("PRIVATE").
  bool isUppercasePath = false;
};

// What an open gives: the node (none on failure), whether it is a directory,
// and the error.
using OpenResult = dokan::CreateResult;

}  // namespace libdokan
