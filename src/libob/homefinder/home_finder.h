// Where the client library keeps its files for the current user. On Windows
// every folder is the product folder under the local application-data folder;
// the other systems have their own layouts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "logger/logger.h"

namespace libob {

// The home folder named by the settings, or empty.
using ConfigGetter = std::function<std::string()>;
// The run mode: "prod", "staging" or "devel".
using RunModeGetter = std::function<std::string()>;

class HomeFinder {
 public:
  virtual ~HomeFinder() = default;
  virtual std::string CacheDir() const = 0;
  virtual std::string ConfigDir() const = 0;
  virtual std::string DataDir() const = 0;
  virtual std::string Home(bool emptyOk) const = 0;
  virtual std::string LogDir() const = 0;
  virtual std::string Normalize(std::string_view path) const = 0;
  virtual std::string RuntimeDir() const = 0;
  virtual std::string SandboxCacheDir() const = 0;
  virtual base::Result<std::string> ServiceSpawnDir() const = 0;
};

// What every finder carries.
struct Base {
  std::string appName;
  ConfigGetter getHome;  // may be empty
  RunModeGetter getRunMode;
  std::shared_ptr<logger::Logger> log;

  std::string RunMode() const { return getRunMode ? getRunMode() : std::string(); }
  std::string HomeOverride() const { return getHome ? getHome() : std::string(); }

  static std::string Join(std::initializer_list<std::string_view> elements);
  // Joins pieces from Split, keeping an absolute path's root: an empty first
  // piece becomes a separator, and a bare drive ("C:") gets one after it.
  static std::string Unsplit(std::vector<std::string> pieces);
};

class Win32 : public HomeFinder {
 public:
  explicit Win32(Base base) : base_(std::move(base)) {}

  std::string CacheDir() const override { return Home(false); }
  std::string ConfigDir() const override { return Home(false); }
  std::string DataDir() const override { return Home(false); }
  // The home override, else the local application-data folder, else the
  // folder above TEMP (with Local made Roaming), then the product folder
  // ("Oxbeam", "OxbeamStaging" or "OxbeamDevel") inside it. Ends the process
  // when neither TEMP nor TMP is usable.
  std::string Home(bool emptyOk) const override;
  std::string LogDir() const override { return Home(false); }
  // Any mix of slashes as a clean path.
  std::string Normalize(std::string_view path) const override;
  std::string RuntimeDir() const override { return Home(false); }
  std::string SandboxCacheDir() const override { return {}; }
  base::Result<std::string> ServiceSpawnDir() const override { return RuntimeDir(); }

  // Cuts at every slash and backslash; empty pieces stay.
  static std::vector<std::string> Split(std::string_view path);

 private:
  std::string FolderFromTemp() const;

  Base base_;
};

class XdgPosix : public HomeFinder {
 public:
  explicit XdgPosix(Base base) : base_(std::move(base)) {}

  std::string CacheDir() const override { return Dir("XDG_CACHE_HOME", {".cache"}); }
  std::string ConfigDir() const override { return Dir("XDG_CONFIG_HOME", {".config"}); }
  std::string DataDir() const override { return Dir("XDG_DATA_HOME", {".local", "share"}); }
  std::string Home(bool emptyOk) const override;
  std::string LogDir() const override { return CacheDir(); }
  std::string Normalize(std::string_view path) const override { return std::string(path); }
  std::string RuntimeDir() const override { return Dir("XDG_RUNTIME_DIR", {".config"}); }
  std::string SandboxCacheDir() const override { return {}; }
  base::Result<std::string> ServiceSpawnDir() const override;

 private:
  std::string Dir(const char* variable, std::initializer_list<std::string_view> below_home) const;

  Base base_;
};

class Darwin : public HomeFinder {
 public:
  explicit Darwin(Base base) : base_(std::move(base)) {}

  std::string CacheDir() const override;
  std::string ConfigDir() const override;
  std::string DataDir() const override { return ConfigDir(); }
  std::string Home(bool emptyOk) const override;
  std::string LogDir() const override;
  std::string Normalize(std::string_view path) const override { return std::string(path); }
  std::string RuntimeDir() const override { return CacheDir(); }
  std::string SandboxCacheDir() const override;
  base::Result<std::string> ServiceSpawnDir() const override { return RuntimeDir(); }

 private:
  std::string AppFolder() const;

  Base base_;
};

// "windows" gives Win32, "darwin" Darwin, any other name XdgPosix.
std::unique_ptr<HomeFinder> NewHomeFinder(std::string_view os_name, Base base);

}  // namespace libob
