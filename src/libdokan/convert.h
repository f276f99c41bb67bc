// Conversions every node shares: entry information to Windows file
// information, file-system errors to Windows statuses, and name helpers.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "dokan/file_system.h"
#include "libdokan/open_context.h"
#include "libtarn/data/dir_entry.h"

namespace libdokan {

// An error gives no record and the error mapped by errToDokan.
std::pair<std::optional<dokan::Stat>, base::Error> eiToStat(const libtarn::EntryInfo& ei,
                                                            const base::Error& err);

// Unauthorized: access denied; no such user or name: not found; the name,
// directory and size outcomes of the file system (an existing or unusable or
// too long name, a directory not empty or moved into itself, a file where a
// directory was meant or the reverse, a file too big, a directory full) their
// own statuses; anything else unchanged. Types are matched exactly, without
// unwrapping, except for a full local disk, which gives disk full through any
// wrapping.
base::Error errToDokan(const base::Error& err);

// The request found no such name: an answer, not a failure (programs look a
// name up before they create it), so it stays out of the reported errors.
bool isNotFoundAnswer(const base::Error& err);

// The lower-case form of `name` when the request named its folder list in
// upper case and the form differs; else empty (no translation).
std::string lowerTranslateCandidate(const openContext& oc, const std::string& name);

// The first character kept, the rest in lower case.
std::string altCase(const std::string& s);

// Zero-terminated UTF-16 text; a null pointer gives empty text.
std::string lpcwstrToString(const char16_t* text);

}  // namespace libdokan
