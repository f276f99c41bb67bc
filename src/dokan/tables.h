// The binding's two process-wide tables: mounted file systems by slot (the
// number a mount keeps in the library's options) and open files by handle (the
// number kept in the library's file-info record). Each has its own mutex; the
// two are never held together, the file-system table's taken first.
#pragma once

#include <cstdint>
#include <memory>

#include "base/bounded_queue.h"
#include "dokan/file_system.h"

namespace dokan {

// One value on a mount's error queue: success or the failure of the mount.
struct MountOutcome {
  base::Error err;
};
using ErrorQueue = base::BoundedQueue<MountOutcome>;

uint32_t fsTableStore(std::shared_ptr<FileSystem> fs, std::shared_ptr<ErrorQueue> queue);
void fsTableFree(uint32_t slot);
std::shared_ptr<FileSystem> fsTableGet(uint32_t slot);
std::shared_ptr<ErrorQueue> fsTableGetErrChan(uint32_t slot);
uint32_t fsTableGetFileCount(uint32_t slot);

// Handle 0 never names a file.
uint32_t fiTableStoreFile(uint32_t slot, std::shared_ptr<File> file);
std::shared_ptr<File> fiTableGetFile(uint32_t handle);
void fiTableFreeFile(uint32_t slot, uint32_t handle);

void SetHandleCounterForTesting(uint32_t value);

}  // namespace dokan
