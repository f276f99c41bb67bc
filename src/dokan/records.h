// Copying the binding's records into the library's.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"
#include "dokan/file_system.h"
#include "platform/dokan1/dokan.h"

namespace dokan {

// Writes `text` and a terminating zero into a buffer of `units` UTF-16 units.
// A text that does not fit with its terminator (u + 1 >= units) leaves an
// empty string and gives false. A null buffer or 0 units writes nothing.
// The text of a zero-terminated UTF-16 string; a null pointer or malformed
// text gives the empty string.
std::string StringFromUtf16(const char16_t* text);

bool WriteUtf16Buffer(const std::string& text, char16_t* buffer, size_t units);

// The by-handle record of a Stat; 0 links are shown as 1.
void CopyStat(const Stat& stat, BY_HANDLE_FILE_INFORMATION& out);

// Fills `data` from one listing entry and hands it to the library; "Find out
// of space" when the library's buffer is full.
base::Error FillFindEntry(const NamedStat& entry, WIN32_FIND_DATAW& data, PFillFindData fill,
                          DOKAN_FILE_INFO* fi);

}  // namespace dokan
