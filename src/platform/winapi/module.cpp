#include "platform/winapi/module.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/winapi/dll_directory.h"
#include "platform/winapi/known_folder.h"
#include "platform/winapi/last_error.h"
#include "platform/winapi/sid.h"
#include "platform/winapi/utf16.h"

#ifndef TARN_WINAPI_SYSTEM_DIR
#error "TARN_WINAPI_SYSTEM_DIR must name the system library directory"
#endif

namespace winapi {
namespace {

struct Export {
  const char* name;
  FARPROC function;
};

struct StringResource {
  UINT id;
  const char16_t* text;
};

struct BuiltinModule {
  const char* name;
  std::vector<Export> exports;
  std::vector<StringResource> strings;
};

template <typename F>
FARPROC AsFarProc(F* function) {
  return reinterpret_cast<FARPROC>(function);
}

const std::vector<BuiltinModule>& BuiltinModules() {
  static const auto* modules = new std::vector<BuiltinModule>{
      {"advapi32.dll", {{"EqualSid", AsFarProc(&EqualSid)}}, {}},
      {"kernel32.dll",
       {{"SetDllDirectoryW", AsFarProc(&SetDllDirectoryW)},
        {"SetDefaultDllDirectories", AsFarProc(&SetDefaultDllDirectories)}},
       {}},
      {"ole32.dll", {{"CoTaskMemFree", AsFarProc(&CoTaskMemFree)}}, {}},
      {"user32.dll", {{"LoadStringW", AsFarProc(&LoadStringW)}}, {}},
      // 16888: the name Explorer gives a new folder.
      {"shell32.dll", {{"SHGetKnownFolderPath", AsFarProc(&SHGetKnownFolderPath)}}, {{16888, u"New folder"}}},
  };
  return *modules;
}

struct Module {
  void* library = nullptr;                // from dlopen, or
  const BuiltinModule* builtin = nullptr;  // a built-in system library
};

// Every module handed out; kept for the life of the process.
struct ModuleTable {
  std::mutex mu;
  std::vector<std::unique_ptr<Module>> modules;

  HMODULE Find(const Module& wanted) {
    std::lock_guard lock(mu);
    for (const auto& m : modules) {
      if (m->library == wanted.library && m->builtin == wanted.builtin) return m.get();
    }
    modules.push_back(std::make_unique<Module>(wanted));
    return modules.back().get();
  }

  const Module* Get(HMODULE handle) {
    std::lock_guard lock(mu);
    for (const auto& m : modules) {
      if (m.get() == handle) return m.get();
    }
    return nullptr;
  }
};

ModuleTable& Modules() {
  static auto* table = new ModuleTable;
  return *table;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

HMODULE LoadPath(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  return Modules().Find(Module{library, nullptr});
}

HMODULE LoadSystemLibrary(const std::string& name) {
  const std::string lower = Lower(name);
  for (const BuiltinModule& m : BuiltinModules()) {
    if (lower == m.name) return Modules().Find(Module{nullptr, &m});
  }
  constexpr std::string_view kSuffix = ".dll";
  if (lower.size() <= kSuffix.size() || !lower.ends_with(kSuffix)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  const std::string stem = lower.substr(0, lower.size() - kSuffix.size());
  return LoadPath(SystemDirectory() + "/lib" + stem + ".so");
}

std::string AbsolutePath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.starts_with('/')) return path;
  std::vector<char> cwd(4096);
  if (getcwd(cwd.data(), cwd.size()) == nullptr) return path;
  return std::string(cwd.data()) + "/" + path;
}

}  // namespace

HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
  auto text = Utf8FromUtf16(Utf16View(name));
  if (name == nullptr || !text.ok() || text->empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (text->find_first_of("/\\") != std::string::npos) return LoadPath(AbsolutePath(*text));
  return LoadSystemLibrary(*text);
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  const Module* m = Modules().Get(module);
  if (m == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  FARPROC found = nullptr;
  if (m->builtin != nullptr) {
    for (const Export& e : m->builtin->exports) {
      if (std::strcmp(e.name, name) == 0) found = e.function;
    }
  } else {
    found = reinterpret_cast<FARPROC>(dlsym(m->library, name));
  }
  if (found == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
  return found;
}

int LoadStringW(HMODULE module, UINT id, LPWSTR buffer, int buffer_max) {
  const Module* m = Modules().Get(module);
  if (m == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (buffer == nullptr || buffer_max < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char16_t* text = nullptr;
  if (m->builtin != nullptr) {
    for (const StringResource& s : m->builtin->strings) {
      if (s.id == id) text = s.text;
    }
  }
  if (text == nullptr) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  const std::u16string_view view(text);
  if (buffer_max == 0) {
    const char16_t* pointer = text;
    std::memcpy(buffer, &pointer, sizeof(pointer));
    return static_cast<int>(view.size());
  }
  const size_t count = std::min(view.size(), static_cast<size_t>(buffer_max) - 1);
  std::copy_n(view.data(), count, buffer);
  buffer[count] = 0;
  return static_cast<int>(count);
}

std::string SystemDirectory() { return TARN_WINAPI_SYSTEM_DIR; }

}  // namespace winapi
