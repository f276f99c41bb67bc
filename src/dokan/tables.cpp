#include "dokan/tables.h"

#include <unordered_map>
#include <vector>

#include "base/rw_mutex.h"

namespace dokan {
namespace {

struct FsEntry {
  std::shared_ptr<FileSystem> fs;
  std::shared_ptr<ErrorQueue> errChan;
  uint32_t fileCount = 0;
};

// Every call of the library looks up its mount and its file, from many
// threads at once: lookups share the tables' locks, changes take them alone.
struct FsTable {
  base::RWMutex mu;
  std::vector<FsEntry> entries;
  FsTable() { entries.reserve(2); }
};

struct FileTable {
  base::RWMutex mu;
  std::unordered_map<uint32_t, std::shared_ptr<File>> files;
  uint32_t counter = 0;
};

FsTable& Filesystems() {
  static FsTable* table = new FsTable;  // lives as long as the library's threads
  return *table;
}

FileTable& Files() {
  static FileTable* table = new FileTable;
  return *table;
}

// Runs f on the mount's entry (null for a slot never stored) under the
// table's lock, held as Guard holds it.
template <typename Guard, typename F>
auto OnEntry(uint32_t slot, F f) {
  FsTable& t = Filesystems();
  Guard lock(t.mu);
  FsEntry* entry = slot < t.entries.size() ? &t.entries[slot] : nullptr;
  return f(entry);
}

template <typename F>
auto WithEntry(uint32_t slot, F f) {
  return OnEntry<base::WriteGuard>(slot, f);
}

template <typename F>
auto ReadEntry(uint32_t slot, F f) {
  return OnEntry<base::ReadGuard>(slot, [&](const FsEntry* e) { return f(e); });
}

}  // namespace

uint32_t fsTableStore(std::shared_ptr<FileSystem> fs, std::shared_ptr<ErrorQueue> queue) {
  FsTable& t = Filesystems();
  base::WriteGuard lock(t.mu);
  size_t slot = 0;
  while (slot < t.entries.size() && t.entries[slot].fs != nullptr) ++slot;
  if (slot == t.entries.size()) t.entries.emplace_back();
  t.entries[slot] = FsEntry{std::move(fs), std::move(queue), 0};
  return static_cast<uint32_t>(slot);
}

void fsTableFree(uint32_t slot) {
  WithEntry(slot, [](FsEntry* e) {
    if (e != nullptr) *e = FsEntry{};
    return 0;
  });
}

std::shared_ptr<FileSystem> fsTableGet(uint32_t slot) {
  return ReadEntry(slot, [](const FsEntry* e) { return e ? e->fs : nullptr; });
}

std::shared_ptr<ErrorQueue> fsTableGetErrChan(uint32_t slot) {
  return ReadEntry(slot, [](const FsEntry* e) { return e ? e->errChan : nullptr; });
}

uint32_t fsTableGetFileCount(uint32_t slot) {
  return ReadEntry(slot, [](const FsEntry* e) { return e ? e->fileCount : 0u; });
}

uint32_t fiTableStoreFile(uint32_t slot, std::shared_ptr<File> file) {
  WithEntry(slot, [](FsEntry* e) {
    if (e != nullptr) ++e->fileCount;
    return 0;
  });
  FileTable& t = Files();
  base::WriteGuard lock(t.mu);
  do {
    if (++t.counter == 0) t.counter = 1;
  } while (t.files.count(t.counter) != 0);
  t.files[t.counter] = std::move(file);
  return t.counter;
}

std::shared_ptr<File> fiTableGetFile(uint32_t handle) {
  FileTable& t = Files();
  base::ReadGuard lock(t.mu);
  auto it = t.files.find(handle);
  return it == t.files.end() ? nullptr : it->second;
}

void fiTableFreeFile(uint32_t slot, uint32_t handle) {
  WithEntry(slot, [](FsEntry* e) {
    if (e != nullptr && e->fileCount > 0) --e->fileCount;
    return 0;
  });
  std::shared_ptr<File> released;  // dropped outside the lock
  FileTable& t = Files();
  base::WriteGuard lock(t.mu);
  auto it = t.files.find(handle);
  if (it == t.files.end()) return;
  released = std::move(it->second);
  t.files.erase(it);
}

void SetHandleCounterForTesting(uint32_t value) {
  FileTable& t = Files();
  base::WriteGuard lock(t.mu);
  t.counter = value;
}

}  // namespace dokan
