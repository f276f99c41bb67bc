// One device of a folder for end-to-end tests and benchmarks: an engine on
// its folder's real block state over a given in-memory block server, whose
// revisions land in memory. Files are reached by name in the root. Another
// device on the same block server reads what this one synced by taking its
// head.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "libtarn/bserver/bserver_memory.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"

namespace libtarn::testing {

class FolderDevice {
 public:
  // Files are cut into leaves of `leafBytes`; writes wait for a sync only
  // past `dirtyBytes` unsynced bytes.
  explicit FolderDevice(std::shared_ptr<BlockServerMemory> server, int64_t leafBytes = 64 * 1024,
                        int64_t dirtyBytes = 1 << 24);
  ~FolderDevice();
  FolderDevice(const FolderDevice&) = delete;
  FolderDevice& operator=(const FolderDevice&) = delete;

  // Stores a root holding the empty files `names` and takes it as the head,
  // revision 1.
  base::Error StartWithEmptyFiles(const std::vector<std::string>& names);
  // Starts with the one file `name`, writes a byte to it and syncs, so that
  // the file has a block of its own on the server; answers its node.
  base::Result<std::shared_ptr<Node>> StartWithSyncedFile(const std::string& name);
  base::Error SetHead(const ImmutableRootMetadataPtr& head);
  ImmutableRootMetadataPtr Head();

  base::Result<std::shared_ptr<Node>> File(const std::string& name);
  // The file's current block pointer.
  base::Result<BlockPointer> Ptr(const std::string& name);
  // At most `max` bytes from the start.
  base::Result<std::vector<uint8_t>> Read(const std::string& name, size_t max);
  base::Error Write(const std::string& name, std::span<const uint8_t> data, int64_t off);
  base::Error SyncAll();
  base::Result<std::vector<std::string>> DirtyPaths();
  // What is left dirty, if anything: a dirty file, or bytes the dirty cache
  // still counts as waiting or syncing.
  base::Error CheckNothingDirty();

  std::shared_ptr<LandingMDOps> mdops = std::make_shared<LandingMDOps>();
  EngineEnv env;
  std::unique_ptr<folderBranchOps> fbo;
};

}  // namespace libtarn::testing
