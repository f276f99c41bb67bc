// What a folder journal's directory holds, read without opening the journal,
// so that a journal kept aside stays exactly as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"

namespace tarncodec {
class Codec;
}

namespace libtarn {

struct tlfJournalContents {
  // Block operations or revisions still to flush.
  bool holdsEntries = false;
  int64_t storedBytes = 0;
  int64_t storedFiles = 0;
  int64_t unflushedBytes = 0;
};

base::Result<tlfJournalContents> readTLFJournalContents(std::shared_ptr<const tarncodec::Codec> codec,
                                                        const std::string& dir);

}  // namespace libtarn
