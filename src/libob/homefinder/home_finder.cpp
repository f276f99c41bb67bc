/*
 * Works out per-user folders for three system layouts from a home override, environment variables
 * and the run mode. Win32 puts everything in one folder, XdgPosix asks a variable for each kind of
 * folder, and Darwin builds fixed paths under the home folder. Paths are worked out anew on each
 * call, so a change in the environment or the getters shows at once. Apart from the fallback in
 * XdgPosix::ServiceSpawnDir, the code here only names folders and does not create them.
 */
#include "libob/homefinder/home_finder.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "base/fatal.h"
#include "libob/homefinder/known_folder.h"
#include "libob/tables/regexps.h"
#include "libob/util/filepath.h"
#include "libob/util/sys_error.h"
#include "libob/util/text.h"

namespace libob {
namespace {

// An unset variable and an empty one look the same to callers, so both lead to the fallback.
std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string Capitalize(std::string_view s) {
  std::string out(s);
  // The cast matters: toupper is undefined for a negative char, which a non-ASCII byte can be.
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

bool IsBareDrive(std::string_view piece) {
  return piece.size() == 2 && piece[1] == ':' && std::isalpha(static_cast<unsigned char>(piece[0]));
}

// Logs the fatal line and ends the process.
[[noreturn]] void Fatal(logger::Logger& log, std::string_view message) {
  log.Fatalf("%s", message);
  base::Fatal(message);  // a logger whose Fatalf returns
}

}  // namespace

std::string Base::Join(std::initializer_list<std::string_view> elements) { return FilepathJoin(elements); }

// Takes the pieces by value because it alters the first one; the caller's list stays as it was.
std::string Base::Unsplit(std::vector<std::string> pieces) {
  if (pieces.empty()) return {};
  if (pieces[0].empty()) {
    pieces[0] = std::string(1, kPathSeparator);
  } else if (IsBareDrive(pieces[0])) {
    // On Windows "C:" alone means the current folder of that drive, while "C:" with a separator
    // means its root.
    pieces[0] += kPathSeparator;
  }
  return FilepathJoin(pieces);
}

std::vector<std::string> Win32::Split(std::string_view path) {
  // Returned early because the back() below needs a character to look at.
  if (path.empty()) return {""};
  const std::string text(path);
  std::vector<std::string> pieces;
  // The -1 selects the text between the matches. The iterators point into `text`, which therefore
  // has to outlive the loop.
  std::sregex_token_iterator it(text.begin(), text.end(), win32SplitRE(), -1);
  for (const std::sregex_token_iterator end; it != end; ++it) pieces.push_back(it->str());
  // The iterator drops a trailing empty piece; a path ending in a separator has one.
  if (text.back() == '/' || text.back() == '\\') pieces.emplace_back();
  return pieces;
}

// Empty pieces from doubled or trailing separators disappear in the join; only a leading one
// survives, as the root.
std::string Win32::Normalize(std::string_view path) const { return Base::Unsplit(Split(path)); }

std::string Win32::FolderFromTemp() const {
  logger::Logger& log = *base_.log;
  std::string temp = Getenv("TEMP");
  if (temp.empty()) {
    log.Info("No 'TEMP' environment variable found");
    temp = Getenv("TMP");
    if (temp.empty()) Fatal(log, "No 'TMP' environment variable found");
  }
  std::vector<std::string> pieces = Split(temp);
  if (pieces.size() < 2) Fatal(log, "Bad 'TEMP' variable found, no directory separators!");
  const std::string last = ToLowerASCII(pieces.back());
  if (last != "temp" && last != "tmp") log.Warning("TEMP directory didn't end in \\Temp: %s", pieces.back());
  // The reference stays valid through pop_back, which removes the piece after it. For
  // "C:\Users\x\AppData\Local\Temp" the parent "Local" becomes "Roaming" and "Temp" is dropped;
  // for "C:\Temp" just "C:" remains, and Unsplit makes it the drive's root.
  std::string& parent = pieces[pieces.size() - 2];
  if (ToLowerASCII(parent) == "local") parent = "Roaming";
  pieces.pop_back();
  return Base::Unsplit(std::move(pieces));
}

std::string Win32::Home(bool emptyOk) const {
  std::string base = base_.HomeOverride();
  if (base.empty() && !emptyOk) {
    // A failed lookup counts as an empty path, so it leads on to the TEMP fallback instead of an
    // error.
    base = LocalDataDir().value_or(std::string());
    if (base.empty()) base_.log->Info("APPDATA environment variable not found");
  }
  if (base.empty() && !emptyOk) base = FolderFromTemp();
  const std::string run_mode = base_.RunMode();
  // With `emptyOk` and no override, `base` is still empty here and the result is the bare product
  // folder, a relative path.
  std::string folder = Capitalize(base_.appName);
  if (run_mode == "devel" || run_mode == "staging") folder += Capitalize(run_mode);
  return Base::Join({base, folder});
}

std::string XdgPosix::Home(bool emptyOk) const {
  std::string home = base_.HomeOverride();
  if (home.empty() && !emptyOk) home = Getenv("HOME");
  return home;
}

// A variable that is set wins even over the home override, which counts only in the fallback
// through Home. `below_home` is the path from there, such as ".local" and "share".
std::string XdgPosix::Dir(const char* variable, std::initializer_list<std::string_view> below_home) const {
  std::string base = Getenv(variable);
  if (base.empty()) {
    std::vector<std::string> parts{Home(false)};
    parts.insert(parts.end(), below_home.begin(), below_home.end());
    base = FilepathJoin(parts);
  }
  const std::string run_mode = base_.RunMode();
  std::string app = base_.appName;
  // Outside "prod" the mode is added after a dot, so "devel" gives a folder ending in ".devel" and
  // the modes do not share files.
  if (run_mode != "prod") app += "." + run_mode;
  return Base::Join({base, app});
}

base::Result<std::string> XdgPosix::ServiceSpawnDir() const {
  std::string dir = RuntimeDir();
  if (!dir.empty()) return dir;
  std::string pattern = (std::filesystem::temp_directory_path() / "oxbeam_serviceXXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return LastSysError("mkdtemp", pattern);
  return pattern;
}

std::string Darwin::Home(bool emptyOk) const {
  std::string home = base_.HomeOverride();
  if (home.empty() && !emptyOk) home = Getenv("HOME");
  return home;
}

// Unlike XdgPosix, joins the mode without a dot and with a capital, as in "Staging".
std::string Darwin::AppFolder() const {
  const std::string run_mode = base_.RunMode();
  std::string app = Capitalize(base_.appName);
  if (run_mode != "prod") app += Capitalize(run_mode);
  return app;
}

std::string Darwin::CacheDir() const { return Base::Join({Home(false), "Library", "Caches", AppFolder()}); }

std::string Darwin::SandboxCacheDir() const {
  // The container folder takes the app name as given, without capital or run mode; only the last
  // folder tells the modes apart.
  return Base::Join({Home(false), "Library", "Group Containers", base_.appName, "Library", "Caches", AppFolder()});
}

std::string Darwin::ConfigDir() const {
  return Base::Join({Home(false), "Library", "Application Support", AppFolder()});
}

std::string Darwin::LogDir() const {
  // In "prod" this is the shared Logs folder itself, with no folder of the app's own.
  if (base_.RunMode() == "prod") return Base::Join({Home(false), "Library", "Logs"});
  return Base::Join({Home(false), "Library", "Logs", AppFolder()});
}

// The name decides at run time, not the platform built for, so each layout can be made on any
// system.
std::unique_ptr<HomeFinder> NewHomeFinder(std::string_view os_name, Base base) {
  if (os_name == "windows") return std::make_unique<Win32>(std::move(base));
  if (os_name == "darwin") return std::make_unique<Darwin>(std::move(base));
  return std::make_unique<XdgPosix>(std::move(base));
}

}  // namespace libob
