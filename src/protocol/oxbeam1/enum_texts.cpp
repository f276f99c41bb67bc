// The enumerations whose text form is a display text or a number, not the row's name.
#include <string>

#include "protocol/oxbeam1/enums.h"

namespace oxbeam1 {

std::string String(ClientType v) {
  switch (v) {
    case ClientType::CLI: return "command-line client";
    case ClientType::GUI_MAIN: return "desktop";
    case ClientType::TARN: return "TARN";
    case ClientType::GUI_HELPER: return "desktop helper";
    default: return "other";
  }
}

std::string String(InstallStatus v) {
  switch (v) {
    case InstallStatus::UNKNOWN: return "Unknown";
    case InstallStatus::ERROR: return "Error";
    case InstallStatus::NOT_INSTALLED: return "Not Installed";
    case InstallStatus::INSTALLED: return "Installed";
    default: return "";
  }
}

std::string String(InstallAction v) {
  switch (v) {
    case InstallAction::UNKNOWN: return "Unknown";
    case InstallAction::NONE: return "None";
    case InstallAction::UPGRADE: return "Upgrade";
    case InstallAction::REINSTALL: return "Re-Install";
    case InstallAction::INSTALL: return "Install";
    default: return "";
  }
}

std::string String(MerkleTreeID v) { return std::to_string(static_cast<int32_t>(v)); }

}  // namespace oxbeam1
