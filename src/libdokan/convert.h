// Conversions every node shares: entry information to Windows file
// information, file-system errors to Windows statuses, and name helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "dokan/file_system.h"
#include "libdokan/open_context.h"
#include "libtarn/data/dir_entry.h"
#include "libtarn/reporter/reporter.h"

namespace libdokan {

// The reparse tag of a symbolic link.
inline constexpr uint32_t kSymlinkReparseTag = 0xa000000c;

// The modes the nodes report failed operations under.
inline constexpr auto kRead = libtarn::ErrorModeType::ReadMode;
inline constexpr auto kWrite = libtarn::ErrorModeType::WriteMode;

// The Windows status `value` as an error.
base::Error Status(uint32_t value);

// An open that failed with `err`, or with the status `value`.
OpenResult Fail(base::Error err);
OpenResult Fail(uint32_t value);
// An open that found no such name.
OpenResult NotFound();

// `s` with its ASCII capitals in lower case.
std::string Lower(std::string s);

// An error gives no record and the error mapped by errToDokan.
std::pair<std::optional<dokan::Stat>, base::Error> eiToStat(const libtarn::EntryInfo& ei,
                                                            const base::Error& err);

// The status of each kind of failure: no such user or name: not found; the
// name, directory and size outcomes of the file system (an existing or
// unusable or too long name, a directory not empty or moved into itself, a
// file where a directory was meant or the reverse, a file too big, a directory
// full) their own statuses, matched exactly; through any wrapping, the access
// family (unauthorized, no permission, no read or write access, no session, a
// rekey needed) access denied, bad or missing data a device data error, a
// deadline an I/O timeout, over quota quota exceeded and a full local disk disk
// full. Anything else unchanged, which the binding answers as an unexpected
// I/O error.
base::Error errToDokan(const base::Error& err);

// The request found no such name: an answer, not a failure (programs look a
// name up before they create it), so it stays out of the reported errors.
bool isNotFoundAnswer(const base::Error& err);

// The lower-case form of `name` when the request named its folder list in
// upper case and the form differs; else empty (no translation).
std::string lowerTranslateCandidate(const openContext& oc, const std::string& name);

// The first character kept, the rest in lower case.
std::string altCase(const std::string& s);

// The file index of the file at `canonicalPath`, the path as the drive's own
// names spell it: every name that reaches a file at one time (another letter
// case below an upper-case folder list, another name of a folder) gives the
// same index, so that the library shows one inode number for them. It tells
// where a file is, not which: a file moved gives another, and a new file at
// the old place the old one. Never 0, which says that no index is known.
uint64_t fileIndexOf(std::string_view canonicalPath);

// Zero-terminated UTF-16 text; a null pointer gives empty text.
std::string lpcwstrToString(const char16_t* text);

}  // namespace libdokan
