#include "libob/homefinder/settings_repair.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "libob/homefinder/known_folder.h"
#include "libob/util/file_util.h"
#include "libob/util/filepath.h"
#include "libob/util/sys_error.h"

namespace libob {
namespace {

constexpr int kMoveAttempts = 5;
constexpr base::Duration kMovePause = base::kMillisecond * 100;

// The entries of `dir` whose names end in `suffix` (every entry for an empty
// suffix), sorted by name; none when the folder cannot be read.
std::vector<std::string> Entries(const std::string& dir, std::string_view suffix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(suffix)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(FilepathJoin({dir, name}));
  return paths;
}

bool Skipped(const std::string& name) {
  static const char* const kKept[] = {"Cache",        "Cookies",  "Cookies-journal", "GPUCache",
                                      "Local Storage", "lockfile", "app-state.json"};
  for (const char* kept : kKept) {
    if (name == kept) return true;
  }
  return name.ends_with(".log");
}

base::Error MoveWithRetries(const std::string& from, const std::string& to, const Pause& pause) {
  base::Error err;
  for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
    if (attempt > 0) pause(kMovePause);
    err = ::rename(from.c_str(), to.c_str()) == 0 ? base::Error() : LastSysError("rename", from);
    if (!err) return {};
  }
  return err;
}

}  // namespace

base::Result<bool> moveKeyFiles(logger::Logger& log, const std::string& old_dir, const std::string& new_dir) {
  if (!Entries(new_dir, ".ss").empty()) return false;
  std::vector<std::string> files = Entries(old_dir, ".mpack");
  for (std::string& f : Entries(old_dir, ".ss")) files.push_back(std::move(f));
  if (files.empty()) return false;
  // The product folder may not exist yet on a fresh installation.
  if (::mkdir(new_dir.c_str(), 0700) != 0 && errno != EEXIST) return LastSysError("mkdir", new_dir);

  std::vector<std::string> copied;
  base::Error err;
  for (const std::string& from : files) {
    const std::string to = FilepathJoin({new_dir, FilepathBase(from)});
    base::Result<bool> exists = FileExists(to);
    if (exists.value_or(false)) continue;
    log.Error("RemoteSettingsRepairman copying %s to %s", from, to);
    if ((err = copyFile(from, to))) {
      log.Error("RemoteSettingsRepairman fatal error copying %s to %s - %s", from, to, err);
      ::unlink(to.c_str());
      break;
    }
    copied.push_back(to);
  }
  if (err) {
    for (const std::string& c : copied) ::unlink(c.c_str());
    return base::Result<bool>(false, err);
  }
  for (const std::string& from : files) ::unlink(from.c_str());
  return true;
}

void moveNonChromiumFiles(logger::Logger& log, const std::string& old_dir, const std::string& new_dir,
                          const Pause& pause) {
  for (const std::string& from : Entries(old_dir, "")) {
    const std::string name = FilepathBase(from);
    if (Skipped(name)) continue;
    log.Info("   moving %s", name);
    const std::string to = FilepathJoin({new_dir, name});
    if (base::Error err = MoveWithRetries(from, to, pause)) {
      log.Error("RemoteSettingsRepairman error moving %s to %s (continuing) - %s", from, to, err);
    }
  }
}

base::Error RemoteSettingsRepairman(std::shared_ptr<logger::Logger> log, ConfigGetter home, RunModeGetter run_mode,
                                    const Pause& pause) {
  if (!run_mode || run_mode() != "prod") return {};
  const Win32 finder(Base{"oxbeam", std::move(home), std::move(run_mode), log});
  const std::string new_dir = finder.Home(false);
  base::Result<std::string> app_data = AppDataDir();
  if (!app_data.ok()) return app_data.error();
  const std::string old_dir = FilepathJoin({*app_data, FilepathBase(new_dir)});

  base::Result<bool> moved = moveKeyFiles(*log, old_dir, new_dir);
  if (!moved.ok()) return moved.error();
  if (!*moved) return {};
  moveNonChromiumFiles(*log, old_dir, new_dir, pause);
  return {};
}

}  // namespace libob
