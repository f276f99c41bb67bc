// The updater's configuration file, whose one use is the install ID.
#pragma once

#include <string>

#include "libob/env/sources.h"
#include "libob/jsonfile/json_file.h"

namespace libob {

class JSONUpdaterConfigFile : public UpdaterConfigReader {
 public:
  JSONUpdaterConfigFile(const VLogContext& g, std::string filename) : file_(g, std::move(filename), "updater config") {}

  base::Error Load(bool warnOnNotFound) { return file_.Load(warnOnNotFound); }
  // Empty when the file did not exist; otherwise the top-level "installId".
  InstallID GetInstallID() const override;

 private:
  JSONFile file_;
};

// The platform's instructions for upgrading: none on this platform.
base::Result<std::string> PlatformSpecificUpgradeInstructionsString();

}  // namespace libob
