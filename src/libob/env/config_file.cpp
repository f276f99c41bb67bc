/*
 * Looks values up by path or key in the loaded JSON document and converts them to typed settings.
 * Plain getters treat a missing or unreadable value as unset and answer none, an empty string or
 * 0, while the modes, the features, the proxy certificates and the repair time can return an
 * error. Numbers go through AsInteger and times through ParseMillis, and both refuse text that
 * parses only in part.
 */
#include "libob/env/config_file.h"

#include <charconv>

#include "libob/env/json_values.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/text/checkers.h"
#include "libob/util/text.h"

namespace libob {
namespace {

// A JSON integer: a number read as text that parses whole, or one set as an int.
std::optional<int64_t> AsInteger(const jsonw::Value& v) {
  if (const auto* i = v.get<int64_t>()) return *i;
  if (const auto* u = v.get<uint64_t>()) {
    // A larger value has no int64_t form, so it counts as no integer instead of turning negative.
    if (*u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(*u);
  }
  if (const auto* n = v.get<jsonw::NumberText>()) {
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(n->text.data(), n->text.data() + n->text.size(), value);
    // Both tests are needed: from_chars stops at the first character it cannot use, so "12" gives
    // 12 while "1.5" stops at the point and is refused. A number too large for int64_t sets ec.
    if (ec == std::errc() && ptr == n->text.data() + n->text.size()) return value;
  }
  return std::nullopt;
}

// A decimal number of milliseconds; 0 when it does not parse.
std::optional<uint64_t> ParseMillis(std::string_view text) {
  uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // For an unsigned type from_chars takes no sign and skips no spaces, so "-5" and " 5" are
  // refused, as is "5s", where it stops early.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  // Keeps the result within int64_t, so that a caller may cast it without changing it.
  if (value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return value;
}

}  // namespace

JSONConfigFile::JSONConfigFile(const VLogContext& g, std::string filename)
    : g_(&g), file_(g, std::move(filename), "config") {}

// A missing run_mode passes, since GetRunMode answers NoRunMode for it without an error.
base::Error JSONConfigFile::Check() const { return GetRunMode().error(); }

std::optional<std::string> JSONConfigFile::GetStringAtPath(std::string_view path) const {
  return TextOf(jw().AtPath(path));
}

OptBool JSONConfigFile::GetBoolAtPath(std::string_view path) const { return BoolOf(jw().AtPath(path)); }

std::optional<int64_t> JSONConfigFile::GetInt64AtPath(std::string_view path) const {
  jsonw::Wrapper w = jw().AtPath(path);
  if (!w.IsOk()) return std::nullopt;
  return AsInteger(w.GetDataOrNil());
}

OptInt JSONConfigFile::GetIntAtPath(std::string_view path) const {
  std::optional<int64_t> i = GetInt64AtPath(path);
  // Refuses what a 32-bit int cannot hold: 2147483648 gives none, not a negative number.
  if (!i || *i < INT32_MIN || *i > INT32_MAX) return std::nullopt;
  return static_cast<int>(*i);
}

base::Result<jsonw::Value> JSONConfigFile::GetInterfaceAtPath(std::string_view path) const {
  return jw().AtPath(path).GetData();
}

bool JSONConfigFile::GetNullAtPath(std::string_view path) const {
  jsonw::Wrapper w = jw().AtPath(path);
  // The lookup must succeed as well, so a path that cannot be reached does not count as an
  // explicit null.
  return w.IsOk() && w.IsNil();
}

std::optional<base::Duration> JSONConfigFile::GetDurationAtPath(std::string_view path) const {
  std::optional<std::string> text = GetStringAtPath(path);
  if (!text) return std::nullopt;
  base::Result<base::Duration> d = base::ParseDuration(*text);
  if (!d.ok()) {
    // A bad duration leaves a warning and then counts as unset, so it does not stop the caller.
    g_->GetLog()->Warning("invalid time duration in config file: %s => %s", path, *text);
    return std::nullopt;
  }
  return *d;
}

oxbeam1::Time JSONConfigFile::GetTimeAtPath(std::string_view path) const {
  // Missing text becomes "", which ParseMillis refuses, so missing and malformed times both end as
  // 0.
  std::optional<uint64_t> ms = ParseMillis(GetStringAtPath(path).value_or(""));
  return ms ? static_cast<oxbeam1::Time>(*ms) : 0;
}

std::string JSONConfigFile::GetTopLevelString(std::string_view key) const {
  const std::string value = TextOf(jw().AtKey(key)).value_or("");
  g_->GetVDebugLog().Log(VLog1, "Config: mapping %q -> %q", key, value);
  return value;
}

OptBool JSONConfigFile::GetTopLevelBool(std::string_view key) const {
  const jsonw::Wrapper w = jw().AtKey(key);
  if (!w.IsOk() || w.IsNil()) return std::nullopt;
  // A value that is present but does not read as a boolean counts as false, whereas a missing or
  // null one was already answered with none.
  return BoolOf(w).value_or(false);
}

base::Result<RunMode> JSONConfigFile::GetRunMode() const {
  std::optional<std::string> text = GetStringAtPath("run_mode");
  if (!text) return RunMode(NoRunMode);
  return StringToRunMode(*text);
}

base::Result<TorMode> JSONConfigFile::GetTorMode() const {
  std::optional<std::string> text = GetStringAtPath("tor.mode");
  if (!text) return TorMode::kNone;
  return StringToTorMode(*text);
}

base::Result<FeatureFlags> JSONConfigFile::GetFeatureFlags() const {
  std::optional<std::string> text = GetStringAtPath("features");
  if (!text) return FeatureFlags();
  return StringToFeatureFlags(*text);
}

OptStrings JSONConfigFile::GetGpgOptions() const {
  const jsonw::Wrapper found = jw().AtPath("gpg.options");
  const jsonw::Array* array = found.GetDataOrNil().array();
  if (array == nullptr || array->empty()) return std::nullopt;
  std::vector<std::string> options;
  for (const jsonw::Value& v : *array) {
    // Items that are not strings are skipped: [1, "a"] gives just "a", and [1] gives an empty
    // list, not none.
    if (const std::string* s = v.get<std::string>()) options.push_back(*s);
  }
  return options;
}

OptStrings JSONConfigFile::GetKIDs(std::string_view list) const {
  const jsonw::Wrapper keys = jw().AtKey("keys").AtKey(list);
  const jsonw::Array* array = keys.GetDataOrNil().array();
  if (array == nullptr || array->empty()) return std::nullopt;
  std::vector<std::string> kids;
  for (const jsonw::Value& v : *array) {
    const std::string* s = v.get<std::string>();
    // One item that is not a string discards the whole list, unlike in GetGpgOptions, so a caller
    // never gets part of the key IDs.
    if (s == nullptr) return std::nullopt;
    kids.push_back(*s);
  }
  return kids;
}

// Accepts a list of strings or one string of names joined by colons. Null gives an empty list
// without an error, and any other kind is a ConfigError.
base::Result<std::vector<std::string>> JSONConfigFile::GetProxyCACerts() const {
  const jsonw::Wrapper certs = jw().AtKey("proxy_ca_certs");
  const jsonw::Value& v = certs.GetDataOrNil();
  std::vector<std::string> names;
  if (v.IsNull()) return names;
  if (const jsonw::Array* array = v.array()) {
    for (size_t i = 0; i < array->size(); ++i) {
      const std::string* s = (*array)[i].get<std::string>();
      if (s == nullptr) {
        const std::string cause = base::Format("type error: wanted string, got %s", (*array)[i].KindName());
        // The result carries both the names read so far and the error: ["a.pem", 5] returns
        // "a.pem" with an error at index 1.
        return base::Result<std::vector<std::string>>(
            names, ConfigError(GetFilename(), base::Format("Error reading proxy CA file @ index %d: %s", i, cause)));
      }
      names.push_back(*s);
    }
    return names;
  }
  if (const std::string* s = v.get<std::string>()) {
    // "a.pem:b.pem" gives two names, so a name that contains a colon has to be given in the list
    // form.
    for (std::string_view name : SplitString(*s, ':')) names.emplace_back(name);
    return names;
  }
  return ConfigError(GetFilename(), base::Format("Can't read Proxy CA certs: %s",
                                                 base::Format("type error: wanted string or list, got %s", v.KindName())));
}

std::string JSONConfigFile::GetBundledCA(std::string_view host) const {
  // The host is looked up as a key, not as part of a path, because its dots would otherwise be
  // read as steps into nested members.
  std::optional<std::string> pem = TextOf(jw().AtKey("bundled_ca").AtKey(host));
  if (!pem) return {};
  g_->GetLog()->Debug("Read bundled CA for %s", host);
  return *pem;
}

base::Result<std::string> JSONConfigFile::RepairTimePath(const NormalizedUsername& name) {
  // The name becomes one step of a dotted path, so it is checked before the path is built. For
  // "alice" the result is maintenance.alice.bug_3964_repair_time.
  if (!CheckUsername.F(name.String())) return BadUsernameError(name.String());
  return base::Format("maintenance.%s.bug_3964_repair_time", name.String());
}

// A nil name and an invalid one give different errors. Missing or empty text is no error: it gives
// the zero time, meaning that none is recorded.
base::Result<base::Time> JSONConfigFile::GetBug3964RepairTime(const NormalizedUsername& name) const {
  if (name.IsNil()) return NoUserConfigError();
  TARN_ASSIGN_OR_RETURN(const std::string path, RepairTimePath(name));
  const std::string text = GetStringAtPath(path).value_or("");
  if (text.empty()) return base::Time();
  std::optional<uint64_t> ms = ParseMillis(text);
  if (!ms) return base::Errorf("strconv.ParseUint: parsing %q: invalid syntax", text);
  // A stored "0" also means unset; without this line it would come back as the start of 1970.
  if (*ms == 0) return base::Time();
  return base::Time::FromUnixMilli(static_cast<int64_t>(*ms)).Local();
}

}  // namespace libob
