// Type: the kind of a top-level folder, which its ID's last byte carries.
#pragma once

#include <cstdint>
#include <string>

#include "base/format.h"
#include "protocol/oxbeam1/enums.h"

namespace tlf {

enum class Type : int32_t {
  Unknown = 0,
  Private = 1,
  Public = 2,
  SingleTeam = 3,
};

// "private", "public", "singleTeam", or "Unknown TLF type: %d".
std::string String(Type t);

// The protocol's folder type: PRIVATE, PUBLIC, TEAM, or UNKNOWN for any other.
oxbeam1::FolderType FolderType(Type t);

// %v, %s and %q print String; numeric verbs print the number.
void FormatValue(std::string& out, Type t, const base::FormatSpec& spec);

}  // namespace tlf
