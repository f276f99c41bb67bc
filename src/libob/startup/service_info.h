// The service-info file tells other local processes which version of a
// running program is up, under which label and with which process ID.
#pragma once

#include <string>
#include <string_view>

#include "libob/util/safe_writer.h"

namespace libob {

struct ServiceInfo {
  std::string Version;  // "version", left out when empty
  std::string Label;    // "label", left out when empty
  int Pid = 0;          // "pid", left out when 0

  // The record as a JSON object indented by two spaces, keys in field order.
  std::string ToJSON() const;
  // Replaces the file whole, through a temporary file (mode 0644).
  base::Error WriteFile(std::string_view path, SafeWriteLogger& log) const;
};

// Version alone, or "<version>-<prerelease>".
ServiceInfo NewServiceInfo(std::string_view version, std::string_view prerelease, std::string_view label, int pid);

}  // namespace libob
