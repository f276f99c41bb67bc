// A small in-memory file system served through the Dokan library, for tests.
//
// It answers like a POSIX directory tree where the Dokan calls allow it (so
// that a script run against it and against tmpfs gives the same results), and
// it records how the library calls it: which threads, which requesters, and
// every breach of the contract (Cleanup or CloseFile twice, out of order or for
// no successful create; calls on closed handles; appends without offset -1).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/event.h"
#include "platform/dokan1/dokan.h"
#include "platform/dokan1/testing/library.h"

namespace dokan1::testing {

class MemFs {
 public:
  struct Settings {
    // Wire FindFilesWithPattern and leave FindFiles empty.
    bool list_with_pattern = false;
    // GetVolumeInformationW's longest name; 0 gives none. The file system
    // itself takes names of any length.
    uint32_t max_component_length = 200;
    // Keep the access lists SetFileSecurityW sets; without, it refuses them.
    bool keep_access_lists = true;
    // Match names without ASCII case, as Windows file systems do: "A" and
    // "a" are one name, spelt as it was made.
    bool ignore_case = false;
  };

  // How a file made to fail fails.
  enum class Fault {
    // Every callback on it but those that tell of it (GetFileInformation,
    // GetFileSecurityW) throws; Cleanup and CloseFile after doing their work.
    kThrows,
    kUnknownStatus,   // the same callbacks answer a status no one knows
    kThrowsOnCreate,  // ZwCreateFile throws, and nothing is opened
    // Every callback answers, but the removal at Cleanup fails: the file
    // stays, and Cleanup clears DeleteOnClose to say so.
    kKeptAtRemoval,
  };

  // The space files may take: what GetDiskFreeSpaceW reports free when the
  // file system is empty. Growing past it fails with STATUS_DISK_FULL.
  static constexpr uint64_t kCapacity = uint64_t{1} << 29;

  struct Counts {
    int mounted = 0;
    int unmounted = 0;
    int creates = 0;  // ZwCreateFile calls that succeeded
    int cleanups = 0;
    int closes = 0;
    int flushes = 0;  // of files and directories alike
    int directory_flushes = 0;
    int information_reads = 0;  // GetFileInformation calls
    int security_reads = 0;     // GetFileSecurityW calls
  };

  MemFs(const Library& library, Settings settings);
  explicit MemFs(const Library& library) : MemFs(library, Settings()) {}
  ~MemFs();
  MemFs(const MemFs&) = delete;
  MemFs& operator=(const MemFs&) = delete;

  // The callbacks, for options whose GlobalContext is global_context().
  DOKAN_OPERATIONS operations() const;
  uint64_t global_context() const { return reinterpret_cast<uintptr_t>(this); }

  Counts counts() const;
  std::vector<std::string> violations() const;
  size_t callback_thread_count() const;
  // The user SIDs of the requesters of every create, as the tokens tell them.
  std::vector<std::vector<uint8_t>> requester_sids() const;  // each once
  // The buffer lengths GetFileSecurityW was called with, in order.
  std::vector<uint32_t> security_buffer_lengths() const;
  const base::Event& mounted_event() const { return mounted_event_; }

  // Files at the root that tests use:
  // read-only, with content made anew for each open, longer every time;
  void AddGeneratedFile(const std::u16string& name);
  // reads wait until `readers` reads of such files are under way at once, then
  // give "met" ("alone" after 10 s without them);
  void AddRendezvousFile(const std::u16string& name, int readers);
  // owned by `owner`, with no group;
  void AddFileWithOwner(const std::u16string& name, std::vector<uint8_t> owner);
  // that fails as `fault` says.
  void AddFaultyFile(const std::u16string& name, Fault fault);

  // What FlushFileBuffers answers from now on (after it counted the flush).
  void AnswerFlushesWith(NTSTATUS status);

  // The content of a generated file at its n-th open.
  static std::string GeneratedContent(int generation);

 private:
  struct Node;
  struct Handle;
  // The order of a directory's names: with or without case.
  struct NameOrder {
    bool ignore_case;
    bool operator()(const std::u16string& a, const std::u16string& b) const;
  };
  class Callbacks;
  friend class Callbacks;

  NTSTATUS Create(const char16_t* name, uint32_t access, uint32_t disposition, uint32_t options,
                  DOKAN_FILE_INFO* info);
  void Cleanup(const char16_t* name, DOKAN_FILE_INFO* info);
  void Close(DOKAN_FILE_INFO* info);
  NTSTATUS Read(void* buffer, uint32_t length, uint32_t* read, int64_t offset,
                DOKAN_FILE_INFO* info);
  NTSTATUS Write(const void* buffer, uint32_t length, uint32_t* written, int64_t offset,
                 DOKAN_FILE_INFO* info);
  NTSTATUS GetInformation(BY_HANDLE_FILE_INFORMATION* out, DOKAN_FILE_INFO* info);
  NTSTATUS List(PFillFindData fill, DOKAN_FILE_INFO* info);
  NTSTATUS SetAttributes(uint32_t attributes, DOKAN_FILE_INFO* info);
  NTSTATUS SetTimes(const FILETIME* access, const FILETIME* write, DOKAN_FILE_INFO* info);
  NTSTATUS CanDelete(bool directory, DOKAN_FILE_INFO* info);
  NTSTATUS Move(const char16_t* from, const char16_t* to, bool replace, DOKAN_FILE_INFO* info);
  NTSTATUS SetSize(int64_t size, bool allocation_only, DOKAN_FILE_INFO* info);
  NTSTATUS GetSecurity(uint32_t parts, void* buffer, uint32_t length, uint32_t* needed,
                       DOKAN_FILE_INFO* info);
  NTSTATUS SetSecurity(uint32_t parts, const void* descriptor, uint32_t length,
                       DOKAN_FILE_INFO* info);
  NTSTATUS FreeSpace(uint64_t* available, uint64_t* total, uint64_t* free);
  std::shared_ptr<Node> MakeNode();
  // The fault of the handle's file, if it has one.
  std::optional<Fault> FaultOf(DOKAN_FILE_INFO* info);
  // Resizes a file's data within the capacity.
  NTSTATUS Resize(Node& node, uint64_t size);
  void Mounted();
  void Unmounted();

  // Under mu_.
  Handle* Live(DOKAN_FILE_INFO* info, const char* operation);
  std::shared_ptr<Node> Walk(const std::vector<std::u16string>& parts, size_t count) const;
  void NoteCallLocked();
  void AddRootFile(const std::u16string& name, std::shared_ptr<Node> node);

  std::vector<uint8_t> RequesterSid(DOKAN_FILE_INFO* info, bool group);
  bool WaitForReaders(int readers);

  const Library library_;
  const Settings settings_;
  base::Event mounted_event_;

  mutable std::mutex mu_;
  std::atomic<uint64_t> used_{0};  // bytes of file data, removed files' included
  std::shared_ptr<Node> root_;
  std::set<Handle*> handles_;
  Counts counts_;
  std::vector<std::string> violations_;
  std::set<std::thread::id> threads_;
  std::vector<std::vector<uint8_t>> requester_sids_;  // each once
  std::vector<uint32_t> security_lengths_;
  uint64_t next_index_ = 1;
  NTSTATUS flush_answer_ = STATUS_SUCCESS;

  std::mutex readers_mu_;
  std::condition_variable readers_cv_;
  int readers_inside_ = 0;
};

}  // namespace dokan1::testing
