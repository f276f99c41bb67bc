// Reads arbitrary JSON as the configuration file and asks it every setting,
// user entry and path: every answer is a value or an error, never a crash. The
// paths are the document's own members and a few fixed ones, so that the
// lookups find what the document holds.
#include <cstdint>
#include <string_view>

#include "json_paths.h"
#include "jsonw/wrapper.h"
#include "libob/env/config_file.h"
#include "libob/env/env.h"
#include "libob/util/testing/fake_log_context.h"

namespace {

constexpr size_t kMaxPaths = 48;

void AskAt(const libob::JSONConfigFile& f, const std::string& path) {
  (void)f.GetStringAtPath(path);
  (void)f.GetBoolAtPath(path);
  (void)f.GetIntAtPath(path);
  (void)f.GetNullAtPath(path);
  (void)f.GetInterfaceAtPath(path);
  (void)f.GetDurationAtPath(path);
  (void)f.GetTimeAtPath(path);
  (void)f.GetBundledCA(path);
  (void)f.GetTopLevelString(path);
  (void)f.GetTopLevelBool(path);
  (void)f.GetUserConfigForUsername(libob::NewNormalizedUsername(path));
  (void)f.GetDeviceIDForUID(oxbeam1::UID(path));
  (void)f.GetBug3964RepairTime(libob::NewNormalizedUsername(path));
}

void AskEverything(const libob::JSONConfigFile& f, const jsonw::Value& root) {
  for (const fuzz::JsonPath& path : fuzz::JsonPaths(root, kMaxPaths)) {
    AskAt(f, path.text);
    // Names and IDs are often the last step of a path ("users.<name>").
    AskAt(f, path.text.substr(path.text.rfind('.') + 1));
    if (const std::string* text = path.node.get<std::string>()) AskAt(f, *text);
  }
  for (const std::string& path : fuzz::OddPaths()) AskAt(f, path);
  (void)f.GetUserConfig();
  (void)f.GetAllUsernames();
  (void)f.GetProxyCACerts();
  (void)f.GetGpgOptions();
  (void)f.GetMerkleKIDs();
  (void)f.GetFeatureFlags();
  (void)f.GetTorMode();
  (void)f.Check();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static libob::testing::FakeLogContext* g = new libob::testing::FakeLogContext;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  base::Result<jsonw::Wrapper> w = jsonw::Wrapper::Unmarshal(input);
  if (!w.ok() || w->GetDataOrNil().object() == nullptr) return 0;
  auto file = std::make_shared<libob::JSONConfigFile>(*g, "/nonexistent/config.json");
  file->file().GetWrapper() = *w;
  AskEverything(*file, w->GetDataOrNil());

  libob::Env env(nullptr, nullptr, g->log_, "windows");
  env.SetConfig(file, nullptr);
  (void)env.GetRunMode();
  (void)env.GetMerkleKIDs();
  (void)env.GetDataDir();
  (void)env.GetProofCacheSize();
  (void)env.GetUserCacheMaxAge();
  (void)env.GetSocketBindFile();
  g->log_->Clear();
  return 0;
}
