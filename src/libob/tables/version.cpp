#include "libob/tables/version.h"

#include "base/format.h"

namespace libob {

std::string PrereleaseBuild;

std::string VersionString() {
  if (PrereleaseBuild.empty()) return std::string(Version);
  return base::Format("%s-%s", Version, PrereleaseBuild);
}

std::string ToolchainVersion() {
#if defined(__clang__)
  return base::Format("clang %d.%d.%d", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  return base::Format("gcc %d.%d.%d", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  return "an unknown compiler";
#endif
}

const std::string& UserAgent() {
  static const auto* agent = new std::string("windows:Oxbeam CLI (" + ToolchainVersion() + "):" + std::string(Version));
  return *agent;
}

const std::string& PGPVersion() {
  static const auto* version = new std::string("Oxbeam CLI " + std::string(Version) + " (windows)");
  return *version;
}

const std::map<std::string, std::string>& PGPArmorHeaders() {
  static const auto* headers = new std::map<std::string, std::string>{
      {"Comment", "https://oxbeam.io/download"},
      {"Version", PGPVersion()},
  };
  return *headers;
}

void VersionMessage(const std::function<void(std::string_view)>& out) {
  out(base::Format("Oxbeam CLI %s", VersionString()));
  out(base::Format("- Built with %s", ToolchainVersion()));
  out("- Visit https://oxbeam.io for more details");
}

}  // namespace libob
