// The run mode and everything that depends on it: servers, trusted keys,
// secret-store names and the Tor settings.
#include "base/fatal.h"
#include "base/format.h"
#include "libob/env/env.h"
#include "libob/env/env_values.h"
#include "libob/tables/servers.h"

namespace libob {
namespace {

// A missing key gives an empty string instead of an exception, so a lookup used as the last source
// can leave its setting empty.
std::string Lookup(const std::map<std::string, std::string, std::less<>>& table, std::string_view key) {
  auto it = table.find(key);
  return it == table.end() ? std::string() : it->second;
}

// The result has one KID per text in the same order; empty and repeated texts are kept.
std::vector<oxbeam1::KID> ToKIDs(const std::vector<std::string>& texts) {
  std::vector<oxbeam1::KID> kids;
  for (const std::string& t : texts) kids.emplace_back(t);  // unchecked, as configured
  return kids;
}

}  // namespace

RunMode Env::GetRunMode() const {
  // The production pin is tested before anything else, so it also beats Test.Devel.
  if (Test.UseProductionRunMode) return RunMode(ProductionRunMode);
  const std::function<base::Result<RunMode>()> sources[] = {
      [&] { return cmd()->GetRunMode(); },
      [] { return StringToRunMode(getEnvString("OXBEAM_RUN_MODE")); },
      [&] { return config()->GetRunMode(); },
  };
  RunMode mode(ProductionRunMode);
  for (const auto& source : sources) {
    base::Result<RunMode> r = source();
    // A source that fails or is empty is skipped without a report, so a bad command-line mode
    // still lets the environment or the config file decide. If none answers, mode keeps its
    // production start value.
    if (r.ok() && !r->empty()) {
      mode = *r;
      break;
    }
  }
  // Test.Devel lifts production only: prod becomes devel, while an explicit staging stays staging.
  if (Test.Devel && mode != DevelRunMode && mode != StagingRunMode) mode = DevelRunMode;
  return mode;
}

std::string Env::GetServerURI() const {
  // Under the production pin the URI overrides are ignored too, even one from the command line.
  // Without this line a leftover OXBEAM_SERVER_URI would still win.
  if (Test.UseProductionRunMode) return Lookup(ServerLookup(), ProductionRunMode);
  return GetString({[&] { return cmd()->GetServerURI(); }, [] { return getEnvString("OXBEAM_SERVER_URI"); },
                    [&] { return config()->GetServerURI(); }, [&] { return Lookup(ServerLookup(), GetRunMode()); }});
}

std::string Env::GetPellumURI() const {
  return GetString({[] { return getEnvString("OXBEAM_PUSH_SERVER_URI"); }, [&] { return config()->GetPellumURI(); },
                    [&] { return cmd()->GetPellumURI(); }, [&] { return Lookup(PellumServerLookup(), GetRunMode()); }});
}

std::string Env::GetBundledCA(std::string_view host) const {
  return GetString({[&] { return config()->GetBundledCA(host); }, [&] { return Lookup(BundledCAs(), host); }});
}

// Production keys come first in each mode, and the other two lists are appended outside
// production. With one production key and two others, the result has one key in prod and three in
// staging or devel.
std::vector<std::string> Env::defaultKIDs(const std::vector<std::string>& prod, const std::vector<std::string>& test,
                                          const std::vector<std::string>& staging) const {
  std::vector<std::string> kids = prod;
  if (GetRunMode() != ProductionRunMode) {
    kids.insert(kids.end(), test.begin(), test.end());
    kids.insert(kids.end(), staging.begin(), staging.end());
  }
  return kids;
}

std::vector<oxbeam1::KID> Env::GetMerkleKIDs() const {
  // An override replaces the default list as a whole, production keys included; nothing is merged.
  // Resolution works on text, and only the winning list is converted to KIDs.
  return ToKIDs(GetStringList({[&] { return cmd()->GetMerkleKIDs(); }, [] { return getEnvPath("OXBEAM_MERKLE_KIDS"); },
                               [&] { return config()->GetMerkleKIDs(); },
                               [&] { return OptStrings(defaultKIDs(MerkleProdKIDs(), MerkleTestKIDs(), MerkleStagingKIDs())); }}));
}

std::vector<oxbeam1::KID> Env::GetCodeSigningKIDs() const {
  return ToKIDs(GetStringList(
      {[&] { return cmd()->GetCodeSigningKIDs(); }, [] { return getEnvPath("OXBEAM_CODE_SIGNING_KIDS"); },
       [&] { return config()->GetCodeSigningKIDs(); },
       [&] { return OptStrings(defaultKIDs(CodeSigningProdKIDs(), CodeSigningTestKIDs(), CodeSigningStagingKIDs())); }}));
}

std::string Env::GetStoredSecretServiceName() const {
  const RunMode mode = GetRunMode();
  std::string name;
  if (mode == DevelRunMode) {
    name = "oxbeam-devel";
  } else if (mode == StagingRunMode) {
    name = "oxbeam-staging";
  } else if (mode == ProductionRunMode) {
    name = "oxbeam";
  } else {
    base::Fatal("Invalid run mode");
  }
  // The suffix follows the mode's name, so a devel run with DevelName "ci" uses "oxbeam-devel-test
  // (ci)" and keeps its secrets apart from those under "oxbeam-devel".
  if (Test.Devel) name += base::Format("-test (%s)", Test.DevelName);
  return name;
}

std::string Env::GetStoredSecretAccessGroup() const {
  // An unset override counts as false, so the group is left empty only on an explicit true.
  if (config()->GetSecurityAccessGroupOverride().value_or(false)) return {};
  return std::string(kSecurityAccessGroup);
}

TorMode Env::GetTorMode() const {
  const std::function<base::Result<TorMode>()> sources[] = {
      [&] { return cmd()->GetTorMode(); },
      [] { return StringToTorMode(getEnvString("OXBEAM_TOR_MODE")); },
      [&] { return config()->GetTorMode(); },
  };
  for (const auto& source : sources) {
    base::Result<TorMode> r = source();
    // kNone counts as no answer, so "none" in the environment does not hide a strict mode in the
    // config file. Parse failures are skipped in the same way.
    if (r.ok() && *r != TorMode::kNone) return *r;
  }
  return TorMode::kNone;
}

std::string Env::GetTorHiddenAddress() const {
  return GetString({[&] { return cmd()->GetTorHiddenAddress(); }, [] { return getEnvString("OXBEAM_TOR_HIDDEN_ADDRESS"); },
                    [&] { return config()->GetTorHiddenAddress(); }, [] { return std::string(kTorHiddenAddress); }});
}

std::string Env::GetTorProxy() const {
  return GetString({[&] { return cmd()->GetTorProxy(); }, [] { return getEnvString("OXBEAM_TOR_PROXY"); },
                    [&] { return config()->GetTorProxy(); }, [] { return std::string(TorProxy); }});
}

}  // namespace libob
