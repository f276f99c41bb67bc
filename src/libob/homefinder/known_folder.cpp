#include "libob/homefinder/known_folder.h"

#include <cstdlib>

#include "platform/winapi/known_folder.h"
#include "platform/winapi/module.h"
#include "platform/winapi/system_error.h"
#include "platform/winapi/utf16.h"

namespace libob {
namespace {

using SHGetKnownFolderPathProc = winapi::HRESULT (*)(winapi::REFKNOWNFOLDERID, winapi::DWORD, winapi::HANDLE,
                                                     winapi::LPWSTR*);
using CoTaskMemFreeProc = void (*)(void*);

constexpr size_t kMaxPathUnits = 65536;

// The two procedures, bound on first use from the system folder only.
struct Procedures {
  SHGetKnownFolderPathProc get_known_folder_path = nullptr;
  CoTaskMemFreeProc co_task_mem_free = nullptr;
  base::Error err;
};

winapi::FARPROC Bind(const char16_t* library, const char* name, base::Error& err) {
  winapi::HMODULE module = winapi::LoadLibraryExW(library, nullptr, winapi::LOAD_LIBRARY_SEARCH_SYSTEM32);
  winapi::FARPROC proc = module == nullptr ? nullptr : winapi::GetProcAddress(module, name);
  if (proc == nullptr && !err) err = winapi::LastSystemError();
  return proc;
}

const Procedures& Procs() {
  static const Procedures* procs = [] {
    auto* p = new Procedures;
    p->get_known_folder_path =
        reinterpret_cast<SHGetKnownFolderPathProc>(Bind(u"Shell32.dll", "SHGetKnownFolderPath", p->err));
    p->co_task_mem_free = reinterpret_cast<CoTaskMemFreeProc>(Bind(u"Ole32.dll", "CoTaskMemFree", p->err));
    return p;
  }();
  return *procs;
}

// Releases the system's buffer on every way out.
class TaskMemory {
 public:
  TaskMemory(winapi::LPWSTR p, CoTaskMemFreeProc free) : p_(p), free_(free) {}
  ~TaskMemory() { free_(p_); }
  TaskMemory(const TaskMemory&) = delete;
  TaskMemory& operator=(const TaskMemory&) = delete;

 private:
  winapi::LPWSTR p_;
  CoTaskMemFreeProc free_;
};

}  // namespace

const KnownFolderID& FOLDERIDRoamingAppData = winapi::FOLDERID_RoamingAppData;
const KnownFolderID& FOLDERIDLocalAppData = winapi::FOLDERID_LocalAppData;

base::Result<std::string> GetDataDir(const KnownFolderID& folder, std::string_view variable) {
  const Procedures& procs = Procs();
  if (procs.err) return procs.err;
  winapi::LPWSTR path = nullptr;
  if (procs.get_known_folder_path(folder, 0, nullptr, &path) != winapi::S_OK || path == nullptr) {
    if (path != nullptr) procs.co_task_mem_free(path);
    return base::NewError("can't get FOLDERIDRoamingAppData");
  }
  TaskMemory release(path, procs.co_task_mem_free);
  std::u16string_view units = winapi::Utf16View(path, kMaxPathUnits);
  if (units.size() == kMaxPathUnits) units = {};  // no terminator within the bound
  const std::string text = winapi::Utf8FromUtf16(units).value_or(std::string());
  if (!text.empty()) return text;
  if (const char* value = std::getenv(std::string(variable).c_str()); value != nullptr && *value != '\0') {
    return std::string(value);
  }
  return base::NewError("can't get AppData directory");
}

base::Result<std::string> AppDataDir() { return GetDataDir(FOLDERIDRoamingAppData, "APPDATA"); }

base::Result<std::string> LocalDataDir() { return GetDataDir(FOLDERIDLocalAppData, "LOCALAPPDATA"); }

}  // namespace libob
