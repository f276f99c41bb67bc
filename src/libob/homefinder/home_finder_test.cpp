/*
 * Checks the folders each finder gives for chosen environments, run modes and home overrides, on
 * whichever system runs the tests. Each test sets the variables it depends on through ScopedEnv
 * and builds a Finder, whose Base is copied into the class under test while its recording logger
 * stays shared, so the messages can be checked afterwards. Windows cases are written with
 * backslashes and passed through P, because the code joins with the separator of the platform it
 * runs on.
 */
#include "libob/homefinder/home_finder.h"

#include <gtest/gtest.h>

#include "libob/homefinder/known_folder.h"
#include "libob/util/filepath.h"
#include "libob/util/testing/recording_logger.h"
#include "libob/util/testing/temp_dir.h"

namespace libob {
namespace {

using testing::RecordingLogger;
using testing::ScopedEnv;

// A Windows path in the separator of this platform.
std::string P(std::string path) {
  // On a system with "/" as separator, "C:\Temp" becomes "C:/Temp"; where the separator is a
  // backslash nothing changes.
  for (char& c : path) {
    if (c == '\\') c = kPathSeparator;
  }
  return path;
}

// Supplies a Base with fixed answers. The getters hold their own copies of the strings, so they
// work in a finder that outlives this object. An empty `home` means no override.
struct Finder {
  explicit Finder(std::string run_mode, std::string home = "")
      : log(std::make_shared<RecordingLogger>()),
        base{"oxbeam", [home] { return home; }, [run_mode] { return run_mode; }, log} {}

  // Must stay declared before `base`: members are initialized in this order, and `base` copies the
  // pointer.
  std::shared_ptr<RecordingLogger> log;
  Base base;
};

// No known folder: neither XDG_DATA_HOME nor HOME gives a path.
struct NoKnownFolder {
  // Both have to go, since HOME alone would still give a data folder. The variables stay away for
  // as long as this object lives.
  ScopedEnv data{"XDG_DATA_HOME", nullptr};
  ScopedEnv home{"HOME", nullptr};
};

// The override is the parent, not the product folder itself: the capitalized app name, with the
// mode added outside "prod", comes below it. The folders that Win32 derives from Home must then
// all be the same one.
TEST(Win32Test, HomeOverrideNamesTheParentFolder) {
  struct Case {
    const char* run_mode;
    const char* want;
  };
  const Case cases[] = {
      {"prod", "E:\\profiles\\ann\\Oxbeam"},
      {"staging", "E:\\profiles\\ann\\OxbeamStaging"},
      {"devel", "E:\\profiles\\ann\\OxbeamDevel"},
  };
  for (const Case& c : cases) {
    Finder f(c.run_mode, P("E:\\profiles\\ann"));
    Win32 w(f.base);
    EXPECT_EQ(w.Home(false), P(c.want)) << c.run_mode;
    for (const std::string& dir : {w.CacheDir(), w.ConfigDir(), w.DataDir(), w.LogDir(), w.RuntimeDir()}) {
      EXPECT_EQ(dir, P(c.want));
    }
    EXPECT_EQ(*w.ServiceSpawnDir(), P(c.want));
    EXPECT_EQ(w.SandboxCacheDir(), "");
  }
}

TEST(Win32Test, LocalApplicationDataFolder) {
  // The known folder stands for XDG_DATA_HOME on these machines.
  ScopedEnv data("XDG_DATA_HOME", "/Users/ann/AppData/Local");
  Finder f("prod");
  Win32 w(f.base);
  EXPECT_EQ(w.Home(false), "/Users/ann/AppData/Local/Oxbeam");
  EXPECT_EQ(w.DataDir(), "/Users/ann/AppData/Local/Oxbeam");
  // Finding the folder at the first attempt logs nothing; the messages belong to the fallbacks.
  EXPECT_TRUE(f.log->texts().empty());
  EXPECT_EQ(w.Home(true), "Oxbeam");  // no override and nothing looked up
}

// With no override and no known folder, the path comes from TEMP. The cases cover "Local" turned
// into "Roaming" whatever its case, forward slashes, a last folder that is not a temporary one,
// and a folder directly below a root or a drive.
TEST(Win32Test, FallsBackToTheFolderAboveTemp) {
  NoKnownFolder none;
  struct Case {
    const char* temp;
    const char* want;
    bool warning;
  };
  const Case cases[] = {
      {"C:\\Users\\ann\\AppData\\Local\\Temp", "C:\\Users\\ann\\AppData\\Roaming\\Oxbeam", false},
      {"C:\\Users\\ann\\AppData\\LOCAL\\tmp", "C:\\Users\\ann\\AppData\\Roaming\\Oxbeam", false},
      {"C:/Users/ann/AppData/Local/Temp", "C:\\Users\\ann\\AppData\\Roaming\\Oxbeam", false},
      {"D:\\work\\Scratch", "D:\\work\\Oxbeam", true},
      {"\\tmp", "\\Oxbeam", false},
      {"C:\\Temp", "C:\\Oxbeam", false},
  };
  for (const Case& c : cases) {
    ScopedEnv temp("TEMP", c.temp);
    // A new logger for each case keeps the warning count from including earlier cases.
    Finder f("prod");
    EXPECT_EQ(Win32(f.base).Home(false), P(c.want)) << c.temp;
    EXPECT_TRUE(f.log->Has("APPDATA environment variable not found"));
    EXPECT_EQ(f.log->texts(logger::Op::kWarning).size(), c.warning ? 1u : 0u) << c.temp;
  }
  Finder f("prod");
  ScopedEnv scratch("TEMP", "D:\\work\\Scratch");
  Win32(f.base).Home(false);
  // The warning quotes the folder as written, "Scratch", although the check itself works on a
  // lower-case copy.
  EXPECT_EQ(f.log->texts(logger::Op::kWarning), std::vector<std::string>{"TEMP directory didn't end in \\Temp: Scratch"});
}

// TMP is read only once TEMP gives nothing, and the switch is logged. The path then goes through
// the same steps, "Local" to "Roaming" included.
TEST(Win32Test, TmpWhenTempIsMissing) {
  NoKnownFolder none;
  ScopedEnv temp("TEMP", nullptr);
  ScopedEnv tmp("TMP", "C:\\Users\\bo\\AppData\\Local\\Temp");
  Finder f("devel");
  EXPECT_EQ(Win32(f.base).Home(false), P("C:\\Users\\bo\\AppData\\Roaming\\OxbeamDevel"));
  EXPECT_TRUE(f.log->Has("No 'TEMP' environment variable found"));
}

// EXPECT_DEATH runs its statement in a child process, so the test itself goes on, and matches the
// child's error output against the text.
TEST(Win32DeathTest, UnusableTemporaryFolder) {
  NoKnownFolder none;
  {
    // "nothing" holds no separator and splits into a single piece, which leaves no parent folder
    // to use.
    ScopedEnv temp("TEMP", "nothing");
    Finder f("prod");
    EXPECT_DEATH(Win32(f.base).Home(false), "Bad 'TEMP' variable found, no directory separators!");
  }
  ScopedEnv temp("TEMP", nullptr);
  ScopedEnv tmp("TMP", nullptr);
  Finder f("prod");
  EXPECT_DEATH(Win32(f.base).Home(false), "No 'TMP' environment variable found");
}

TEST(Win32Test, SplitAndNormalize) {
  // Five separators give six pieces: the doubled slash makes the empty one in the middle and the
  // final slash the empty one at the end.
  EXPECT_EQ(Win32::Split("C:/a//b\\c/"), (std::vector<std::string>{"C:", "a", "", "b", "c", ""}));
  EXPECT_EQ(Win32::Split("/a"), (std::vector<std::string>{"", "a"}));
  EXPECT_EQ(Win32::Split(""), (std::vector<std::string>{""}));
  Finder f("prod");
  Win32 w(f.base);
  // Normalize drops both empty pieces, while the leading one in the next case stays as the root.
  EXPECT_EQ(w.Normalize("C:/a//b\\c/"), P("C:\\a\\b\\c"));
  EXPECT_EQ(w.Normalize("/a/b"), P("\\a\\b"));
  // A relative path gains no root, since its first piece is neither empty nor a drive.
  EXPECT_EQ(w.Normalize("rel\\x"), P("rel\\x"));
  std::vector<std::string> pieces{"", "a"};
  EXPECT_EQ(Base::Unsplit(pieces), P("\\a"));
  EXPECT_EQ(pieces[0], "");  // the caller's pieces stay as they were
}

TEST(KnownFolderTest, LookupFailureNamesTheRoamingFolder) {
  NoKnownFolder none;
  // LOCALAPPDATA has a value here and the lookup still fails, so it does not count as a source.
  ScopedEnv local("LOCALAPPDATA", "/somewhere");
  base::Result<std::string> dir = LocalDataDir();
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().Message(), "can't get FOLDERIDRoamingAppData");
  // AppDataDir is a lookup of its own: it succeeds from this variable while the one for local data
  // still has nothing.
  ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(*AppDataDir(), "/cfg");
}

// First the fallbacks below HOME with all four variables away, then the variables themselves.
// RuntimeDir falls back to ".config", so it equals ConfigDir there.
TEST(XdgPosixTest, FoldersFromTheVariablesAndTheirFallbacks) {
  ScopedEnv home("HOME", "/home/ann");
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  ScopedEnv cache("XDG_CACHE_HOME", nullptr);
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  {
    Finder f("devel");
    XdgPosix x(f.base);
    EXPECT_EQ(x.ConfigDir(), "/home/ann/.config/oxbeam.devel");
    EXPECT_EQ(x.CacheDir(), "/home/ann/.cache/oxbeam.devel");
    EXPECT_EQ(x.DataDir(), "/home/ann/.local/share/oxbeam.devel");
    EXPECT_EQ(x.RuntimeDir(), "/home/ann/.config/oxbeam.devel");
    EXPECT_EQ(x.LogDir(), x.CacheDir());
    EXPECT_EQ(*x.ServiceSpawnDir(), x.RuntimeDir());
    EXPECT_EQ(x.Home(false), "/home/ann");
    // Backslashes are ordinary characters in a POSIX file name, so the path comes back untouched.
    EXPECT_EQ(x.Normalize("a\\b"), "a\\b");
  }
  ScopedEnv set_config("XDG_CONFIG_HOME", "/x/config");
  ScopedEnv set_cache("XDG_CACHE_HOME", "/x/cache");
  ScopedEnv set_data("XDG_DATA_HOME", "/x/data");
  ScopedEnv set_runtime("XDG_RUNTIME_DIR", "/run/user/1000");
  // The override is set along with the variables to show which wins: the four folders follow the
  // variables, and only Home gives the override.
  Finder f("prod", "/override");
  XdgPosix x(f.base);
  EXPECT_EQ(x.ConfigDir(), "/x/config/oxbeam");
  EXPECT_EQ(x.CacheDir(), "/x/cache/oxbeam");
  EXPECT_EQ(x.DataDir(), "/x/data/oxbeam");
  EXPECT_EQ(x.RuntimeDir(), "/run/user/1000/oxbeam");
  EXPECT_EQ(x.Home(true), "/override");
}

// "prod" logs go straight into Logs, while "staging" gets a folder of its own there. The sandbox
// path shows both spellings of the app name, as given for the container and capitalized for the
// cache folder.
TEST(DarwinTest, Folders) {
  {
    Finder f("prod", "/Users/ann");
    Darwin d(f.base);
    EXPECT_EQ(d.LogDir(), "/Users/ann/Library/Logs");
    EXPECT_EQ(d.CacheDir(), "/Users/ann/Library/Caches/Oxbeam");
    EXPECT_EQ(d.ConfigDir(), "/Users/ann/Library/Application Support/Oxbeam");
    EXPECT_EQ(d.DataDir(), d.ConfigDir());
    EXPECT_EQ(d.RuntimeDir(), d.CacheDir());
    EXPECT_EQ(d.SandboxCacheDir(), "/Users/ann/Library/Group Containers/oxbeam/Library/Caches/Oxbeam");
  }
  Finder f("staging", "/Users/ann");
  Darwin d(f.base);
  EXPECT_EQ(d.LogDir(), "/Users/ann/Library/Logs/OxbeamStaging");
  EXPECT_EQ(d.CacheDir(), "/Users/ann/Library/Caches/OxbeamStaging");
}

TEST(HomeFinderTest, ChosenByTheSystemName) {
  Finder f("prod", "/h");
  // The finder is a temporary that lasts until the end of the statement, so the raw pointer is
  // only compared with null and not kept.
  EXPECT_NE(dynamic_cast<Win32*>(NewHomeFinder("windows", f.base).get()), nullptr);
  EXPECT_NE(dynamic_cast<Darwin*>(NewHomeFinder("darwin", f.base).get()), nullptr);
  // "linux" is not a name the factory looks for; it stands for any other name, which gets the XDG
  // layout.
  EXPECT_NE(dynamic_cast<XdgPosix*>(NewHomeFinder("linux", f.base).get()), nullptr);
}

}  // namespace
}  // namespace libob
