// journalOrdinal: the number of one record of an ordinal journal. Its text
// form, which names the record's file, is 16 lower-case hex digits.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/result.h"

namespace libtarn {

enum class journalOrdinal : uint64_t {};

inline constexpr journalOrdinal firstJournalOrdinal{1};
inline constexpr journalOrdinal maxJournalOrdinal{std::numeric_limits<uint64_t>::max()};

inline uint64_t Number(journalOrdinal o) { return static_cast<uint64_t>(o); }

// "%016x".
std::string String(journalOrdinal o);

// %v, %s and %q print the text form; numeric verbs the number.
void FormatValue(std::string& out, journalOrdinal o, const base::FormatSpec& spec);

// Exactly 16 hex digits, either case: "invalid journal ordinal %q" for another
// length, "failed to parse %q" around the parse error otherwise.
base::Result<journalOrdinal> makeJournalOrdinal(std::string_view text);

}  // namespace libtarn
