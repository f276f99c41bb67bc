/*
 * Converts ordinals to and from fixed-width hex text. The zero padding makes the text sort in the
 * same order as the numbers.
 */
#include "libtarn/storage/journal_ordinal.h"

#include <charconv>

namespace libtarn {

std::string String(journalOrdinal o) { return base::Format("%016x", Number(o)); }

void FormatValue(std::string& out, journalOrdinal o, const base::FormatSpec& spec) {
  if (spec.verb == 'v' || spec.verb == 's' || spec.verb == 'q') {
    base::AppendValue(out, String(o), spec);
  } else {
    base::AppendValue(out, Number(o), spec);
  }
}

base::Result<journalOrdinal> makeJournalOrdinal(std::string_view text) {
  if (text.size() != 16) return base::Errorf("invalid journal ordinal %q", text);
  uint64_t n = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, n, 16);
  // from_chars stops without an error at the first non-hex character after some digits, so the ptr
  // check is what rejects "00000000000000zz". Sixteen digits cannot overflow 64 bits.
  if (ec != std::errc() || ptr != end) {
    base::Error parse = base::Errorf("parsing %q: invalid syntax", text);
    return base::Wrap(parse, base::Format("failed to parse %q", text));
  }
  return journalOrdinal{n};
}

}  // namespace libtarn
