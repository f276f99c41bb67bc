/*
 * Reads the updater's install ID from its JSON file, giving an empty ID without a file or text.
 */
#include "libob/env/updater_config.h"

#include "libob/env/json_values.h"

namespace libob {

InstallID JSONUpdaterConfigFile::GetInstallID() const {
  if (!file_.Exists()) return {};
  return InstallID(TextOf(file_.GetWrapper().AtKey("installId")).value_or(""));
}

base::Result<std::string> PlatformSpecificUpgradeInstructionsString() { return std::string(); }

}  // namespace libob
