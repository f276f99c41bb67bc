/*
 * Holds the sources behind the settings, the chain helpers that pick the first answer, and the
 * folder getters. A source is handed out as a shared_ptr copied under a shared lock, so one
 * replaced during a read stays alive until that reader lets go. The folder getters ask the home
 * finder, which calls back into this object for the configured home and the run mode.
 */
#include "libob/env/env.h"

#include <mutex>

#include "libob/env/null_configuration.h"
#include "libob/util/filepath.h"

namespace libob {
namespace {

// One shared object stands in for absent sources, so the getters need no null checks on them. It
// is never destroyed and stays usable while other statics are torn down.
const std::shared_ptr<const NullConfiguration>& Null() {
  static const auto* null = new std::shared_ptr<const NullConfiguration>(std::make_shared<NullConfiguration>());
  return *null;
}

}  // namespace

Env::Env(std::shared_ptr<const CommandLine> cmd, std::shared_ptr<const ConfigReader> config,
         std::shared_ptr<logger::Logger> log, std::string_view os_name)
    : cmd_(cmd ? std::move(cmd) : Null()), config_(config ? std::move(config) : Null()) {
  // The callbacks keep `this`, which is one reason an Env must not be copied. They read cmd_ and
  // config_, so both are set before the finder is built.
  home_finder_ = NewHomeFinder(os_name, Base{"oxbeam", [this] { return getHomeFromCmdOrConfig(); },
                                             [this] { return GetRunMode(); }, std::move(log)});
}

std::unique_ptr<Env> NewEnv(std::shared_ptr<const CommandLine> cmd, std::shared_ptr<const ConfigReader> config,
                            std::shared_ptr<logger::Logger> log) {
  return std::make_unique<Env>(std::move(cmd), std::move(config), std::move(log), kHomeFinderOS);
}

void Env::SetCommandLine(std::shared_ptr<const CommandLine> cmd) {
  std::unique_lock lock(mu_);
  cmd_ = cmd ? std::move(cmd) : Null();
}

// A null reader is replaced by the null configuration, but a null writer stays null and callers
// have to check for it.
void Env::SetConfig(std::shared_ptr<const ConfigReader> config, std::shared_ptr<ConfigWriter> writer) {
  std::unique_lock lock(mu_);
  config_ = config ? std::move(config) : Null();
  writer_ = std::move(writer);
}

void Env::SetUpdaterConfig(std::shared_ptr<const UpdaterConfigReader> updater) {
  std::unique_lock lock(mu_);
  updater_config_ = std::move(updater);
}

std::shared_ptr<const CommandLine> Env::GetCommandLine() const {
  std::shared_lock lock(mu_);
  return cmd_;
}

std::shared_ptr<const ConfigReader> Env::GetConfig() const {
  std::shared_lock lock(mu_);
  return config_;
}

std::shared_ptr<ConfigWriter> Env::GetConfigWriter() const {
  std::shared_lock lock(mu_);
  return writer_;
}

std::shared_ptr<const UpdaterConfigReader> Env::GetUpdaterConfig() const {
  std::shared_lock lock(mu_);
  return updater_config_;
}

// An empty string counts as no answer, so a source cannot use one to override a later source.
// Sources after the first answer are not called.
std::string Env::GetString(std::initializer_list<StringSource> sources) {
  for (const StringSource& s : sources) {
    if (std::string v = s(); !v.empty()) return v;
  }
  return {};
}

// Only an absent value passes to the next source. With the answers none, false, true the result is
// false.
bool Env::GetBool(bool dflt, std::initializer_list<BoolSource> sources) {
  for (const BoolSource& s : sources) {
    if (OptBool v = s()) return *v;
  }
  return dflt;
}

bool Env::GetNegBool(bool dflt, std::initializer_list<NegBoolFunc> sources) {
  for (const NegBoolFunc& s : sources) {
    // The comparison flips the answer when `neg` is set: true with `neg` gives false. The default
    // is returned as it is, without negation.
    if (OptBool v = s.f()) return *v != s.neg;
  }
  return dflt;
}

int Env::GetInt(int dflt, std::initializer_list<IntSource> sources) {
  for (const IntSource& s : sources) {
    if (OptInt v = s()) return *v;
  }
  return dflt;
}

base::Duration Env::GetDuration(base::Duration dflt, std::initializer_list<DurationSource> sources) {
  for (const DurationSource& s : sources) {
    if (OptDuration v = s()) return *v;
  }
  return dflt;
}

std::vector<std::string> Env::GetStringList(std::initializer_list<ListSource> sources) {
  for (const ListSource& s : sources) {
    // A list that is present but empty still ends the chain.
    if (OptStrings v = s()) return *v;
  }
  return {};
}

// Must not go through home_finder_, which calls this method to learn the home folder.
std::string Env::getHomeFromCmdOrConfig() const {
  return GetString({[&] { return Test.Home; }, [&] { return cmd()->GetHome(); }, [&] { return config()->GetHome(); }});
}

std::string Env::GetHome() const { return home_finder_->Home(false); }
std::string Env::GetConfigDir() const { return home_finder_->ConfigDir(); }
std::string Env::GetCacheDir() const { return home_finder_->CacheDir(); }
std::string Env::GetSandboxCacheDir() const { return home_finder_->SandboxCacheDir(); }
std::string Env::GetDataDir() const { return home_finder_->DataDir(); }
std::string Env::GetLogDir() const { return home_finder_->LogDir(); }
base::Result<std::string> Env::GetServiceSpawnDir() const { return home_finder_->ServiceSpawnDir(); }

std::string Env::GetRuntimeDir() const {
  return GetString({[&] { return Test.RuntimeDir; }, [&] { return home_finder_->RuntimeDir(); }});
}

std::string Env::GetServiceInfoPath() const { return FilepathJoin({GetRuntimeDir(), "oxbeamd.info"}); }
std::string Env::GetTARNInfoPath() const { return FilepathJoin({GetRuntimeDir(), "tarn.info"}); }
std::string Env::GetDefaultLogFile() const { return FilepathJoin({GetLogDir(), "oxbeam.service.log"}); }

}  // namespace libob
