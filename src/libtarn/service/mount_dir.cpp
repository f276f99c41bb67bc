#include "libtarn/service/mount_dir.h"

#include <algorithm>
#include <cctype>

#include "logger/logger.h"
#include "protocol/oxbeam1/tarn.h"

namespace libtarn {
namespace {

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

}  // namespace

std::string chooseDefaultMount(const base::Context& ctx, const std::vector<std::string>& drives,
                               logger::Logger* log) {
  if (drives.empty()) {
    if (log) log->CInfof(ctx, "chooseDefaultMount fails - nothing to choose from");
    return "K:";
  }
  for (const std::string& d : drives) {
    if (Upper(d) >= "K:") return d;
  }
  return drives.back();
}

base::Result<std::string> EstablishMountDir(const base::Context& ctx, oxbeam1::TarnMountInterface& mount,
                                            logger::Logger* log) {
  TARN_ASSIGN_OR_RETURN(std::string current, mount.GetCurrentMountDir(ctx));
  if (!current.empty()) return current;
  // A failed listing leaves whatever came back, usually nothing.
  base::Result<base::List<std::string>> listed = mount.GetAllAvailableMountDirs(ctx);
  std::vector<std::string> drives;
  if (listed.has_value()) drives.assign(listed.value().begin(), listed.value().end());
  std::string choice = chooseDefaultMount(ctx, drives, log);
  if (base::Error err = mount.SetCurrentMountDir(ctx, choice); err && log) {
    log->CInfof(ctx, "SetCurrentMount Dir fails - %v", err);
  }
  if (log) log->CDebugf(ctx, "Choosing mountdir %s from %v", choice, drives);
  return choice;
}

}  // namespace libtarn
