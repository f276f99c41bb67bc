#include "libob/env/modes.h"

#include "base/format.h"

namespace libob {

base::Result<RunMode> StringToRunMode(std::string_view text) {
  if (text == ProductionRunMode || text == StagingRunMode || text == DevelRunMode || text == NoRunMode) {
    return RunMode(text);
  }
  return base::Result<RunMode>(RunMode(NoRunMode), base::Errorf("unknown run mode: '%s'", text));
}

base::Result<TorMode> StringToTorMode(std::string_view text) {
  if (text == "none") return TorMode::kNone;
  if (text == "strict") return TorMode::kStrict;
  if (text == "leaky") return TorMode::kLeaky;
  return base::Result<TorMode>(TorMode::kNone, base::Errorf("Unknown Tor mode: '%s'", text));
}

}  // namespace libob
