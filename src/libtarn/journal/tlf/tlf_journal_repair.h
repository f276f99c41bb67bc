// What a folder journal's repair at a restart tells: the tail it cut, which
// a power loss had torn after the last barrier, and damage to what a
// barrier covered, which it never cuts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "tarnmd/revision.h"
#include "tlf/id.h"

namespace libtarn {

// Reported at the restart that cut the tail; the revisions and block
// entries cut, and the changes of the cut revisions as far as they read.
class journalTailCutError : public base::ErrorBase {
 public:
  std::string Message() const override;

  tlf::ID tlfID;
  std::vector<tarnmd::Revision> revisions;
  uint64_t blockEntries = 0;
  // "create f6 (File)", "rm old", ...: each once.
  std::vector<std::string> changes;
};

// A barrier covered what does not read whole: the journal flushes what came
// before it, keeps the rest as it is and stops, paused, until someone deals
// with it; no retry can mend it.
class journalDamagedError : public base::ErrorBase {
 public:
  journalDamagedError(tlf::ID id, std::string dir, std::string what, base::Error cause)
      : tlfID(std::move(id)), dir(std::move(dir)), what(std::move(what)), cause(std::move(cause)) {}
  std::string Message() const override;
  const base::Error* Cause() const override { return &cause; }

  tlf::ID tlfID;
  std::string dir;
  // "block journal entry 0000000000000007", "revision 12".
  std::string what;
  base::Error cause;
};

}  // namespace libtarn
