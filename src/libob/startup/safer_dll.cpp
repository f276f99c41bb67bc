/*
 * Narrows the library search path in two steps, each calling a kernel32 procedure that is looked
 * up by name at run time. Looking the names up, instead of linking to them, lets the program start
 * on a system that lacks one and report it as an error. The steps are not undone: when the second
 * fails, the first stays in effect.
 */
#include "libob/startup/safer_dll.h"

#include "platform/winapi/module.h"
#include "platform/winapi/system_error.h"

namespace libob {
namespace {

using SetDllDirectoryWProc = winapi::BOOL (*)(winapi::LPCWSTR);
using SetDefaultDllDirectoriesProc = winapi::BOOL (*)(winapi::DWORD);

constexpr winapi::DWORD kLoadLibrarySearchSystem32 = 0x800;

// The procedure of kernel32; null with the system's error when it is missing.
Proc SystemLookup(const char* library, const char* name, base::Error& err) {
  std::u16string wide;
  // Widening one char at a time is right for ASCII names only, such as "kernel32.dll".
  for (const char* c = library; *c != '\0'; ++c) wide += static_cast<char16_t>(*c);
  winapi::HMODULE module = winapi::LoadLibraryExW(wide.c_str(), nullptr, 0);
  if (module == nullptr) {
    err = winapi::LastSystemError();
    return nullptr;
  }
  Proc proc = winapi::GetProcAddress(module, name);
  // The system's error is read straight after the failed call, before another call can replace it.
  if (proc == nullptr) err = winapi::LastSystemError();
  return proc;
}

}  // namespace

base::Error SaferDLLLoading() { return SaferDLLLoadingWith(&SystemLookup); }

base::Error SaferDLLLoadingWith(const ProcLookup& lookup) {
  base::Error err;
  auto set_dll_directory = reinterpret_cast<SetDllDirectoryWProc>(lookup("kernel32.dll", "SetDllDirectoryW", err));
  // A lookup may give null and leave the error unset, so a message is made up here; otherwise the
  // failure would pass for success.
  if (set_dll_directory == nullptr) return err ? err : base::NewError("SetDllDirectoryW not found");
  set_dll_directory(u"");  // the current folder leaves the search path; the result does not matter

  base::Error missing;
  auto set_defaults =
      reinterpret_cast<SetDefaultDllDirectoriesProc>(lookup("kernel32.dll", "SetDefaultDllDirectories", missing));
  if (set_defaults == nullptr) {
    return base::NewError("SetDefaultDllDirectories not found - please install KB2533623 for safer DLL loading");
  }
  // A BOOL of 0 means failure, with the reason in the thread's last error.
  if (set_defaults(kLoadLibrarySearchSystem32) == 0) return winapi::LastSystemError();
  return {};
}

}  // namespace libob
