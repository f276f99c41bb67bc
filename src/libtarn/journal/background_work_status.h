// The background work requested for a folder's write journal.
#pragma once

#include <cstdint>

namespace libtarn {

enum TLFJournalBackgroundWorkStatus : int32_t {
  TLFJournalBackgroundWorkPaused = 0,
  TLFJournalBackgroundWorkEnabled = 1,
};

}  // namespace libtarn
