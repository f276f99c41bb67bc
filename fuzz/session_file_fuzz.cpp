// Reads arbitrary bytes as the session file and asks the loaded session what
// it holds: a bad file gives an error or a session that is not valid, never a
// crash.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "libob/globals/global_context.h"
#include "libob/session/session.h"
#include "logger/single_context.h"

namespace {

libob::GlobalContext& Context() {
  static libob::GlobalContext* g = [] {
    static std::string path = [] {
      char tmpl[] = "/tmp/session_file_fuzz.XXXXXX";
      const char* dir = ::mkdtemp(tmpl);
      if (dir == nullptr) std::abort();
      return std::string(dir) + "/session.json";
    }();
    ::setenv("OXBEAM_SESSION_FILE", path.c_str(), 1);
    auto* made = new libob::GlobalContext(logger::NewNull());
    made->Init();
    return made;
  }();
  return *g;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  libob::GlobalContext& g = Context();
  const std::string path = g.GetEnv().GetSessionFilename();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  libob::Session s(&g);
  base::Error err = s.Load();
  if (err && s.IsValid()) std::abort();  // an unreadable file never makes a session
  (void)s.IsLoggedInAndProvisioned();
  (void)s.GetUID();
  if (s.IsValid() && s.GetDeviceID().IsNil()) std::abort();
  return 0;
}
