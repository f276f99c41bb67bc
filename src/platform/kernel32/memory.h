// Stand-in for the kernel32 call that reports the machine's memory, with the
// shape callers expect. The numbers come from sysconf, which tests can
// replace to play a machine of any size, or one whose memory cannot be read.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/kernel32/console.h"

namespace kernel32 {

using DWORDLONG = uint64_t;

struct MEMORYSTATUSEX {
  DWORD dwLength = 0;  // the caller sets sizeof(MEMORYSTATUSEX)
  DWORD dwMemoryLoad = 0;
  DWORDLONG ullTotalPhys = 0;
  DWORDLONG ullAvailPhys = 0;
  DWORDLONG ullTotalPageFile = 0;
  DWORDLONG ullAvailPageFile = 0;
  DWORDLONG ullTotalVirtual = 0;
  DWORDLONG ullAvailVirtual = 0;
  DWORDLONG ullAvailExtendedVirtual = 0;
};

// Fills the physical-memory fields (the others stay 0). False when dwLength
// is not the structure's size or the memory cannot be read.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* buffer);

// What GlobalMemoryStatusEx reads: sysconf's answer for a name, -1 when it
// has none. The system's own unless replaced; an empty function restores it.
using SysconfFunc = std::function<long(int name)>;
void SetSysconfForTesting(SysconfFunc sysconf);

}  // namespace kernel32
