/*
 * Works out physical memory and load from three sysconf values. Ask fetches each one, from the
 * function set by SetSysconfForTesting if there is one, else from the system. GlobalMemoryStatusEx
 * writes to the buffer only after its checks have passed.
 */
#include "platform/kernel32/memory.h"

#include <unistd.h>

#include <mutex>

namespace kernel32 {
namespace {

std::mutex& SysconfMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

SysconfFunc& Sysconf() {
  static SysconfFunc* fn = new SysconfFunc;
  return *fn;
}

long Ask(int name) {
  SysconfFunc fn;
  {
    // Only the copy is made under the lock. The function runs outside it, so it may itself call
    // SetSysconfForTesting without a deadlock.
    std::lock_guard lock(SysconfMutex());
    fn = Sysconf();
  }
  return fn ? fn(name) : ::sysconf(name);
}

}  // namespace

void SetSysconfForTesting(SysconfFunc sysconf) {
  std::lock_guard lock(SysconfMutex());
  Sysconf() = std::move(sysconf);
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* buffer) {
  if (buffer == nullptr || buffer->dwLength != sizeof(MEMORYSTATUSEX)) return 0;
  long pages = Ask(_SC_PHYS_PAGES);
  long avail = Ask(_SC_AVPHYS_PAGES);
  long page_size = Ask(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  DWORDLONG total = static_cast<DWORDLONG>(pages) * static_cast<DWORDLONG>(page_size);
  // An unsigned product wraps silently, and dividing it back shows whether it did.
  if (total / static_cast<DWORDLONG>(page_size) != static_cast<DWORDLONG>(pages)) return 0;
  DWORDLONG free = avail > 0 ? static_cast<DWORDLONG>(avail) * static_cast<DWORDLONG>(page_size) : 0;
  // Keeps the free share at 100 percent or less, so the subtraction below cannot wrap. With 64 of
  // 256 MiB free the load is 100 - 25 = 75.
  if (free > total) free = total;
  buffer->ullTotalPhys = total;
  buffer->ullAvailPhys = free;
  buffer->dwMemoryLoad = static_cast<DWORD>(100 - free * 100 / total);
  return 1;
}

}  // namespace kernel32
