// An engine for resolver tests: a fixed folder-branch and block state, and
// recorded calls answered from a script.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libtarn/blocks/block_put_state.h"
#include "libtarn/cr/conflict_resolver.h"
#include "libtarn/cr/resolve/testing/fake_cr_block_state.h"
#include "libtarn/cr/resolver/cr_engine.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/testing/call_recorder.h"

namespace libtarn::testing {

// Tests set the public members to choose the answers and read calls for what was asked. A call
// succeeds unless the recorder was told to fail it, and only methods that return an error can pass
// such a failure on.
class FakeCREngine : public crEngine {
 public:
  FolderBranch fb;
  FakeCRBlockState fakeBlocks;
  CallRecorder calls;
  // The branch getUnmergedMDUpdates answers; the head getTrustedHead gives.
  UnmergedUpdates branch;
  // Null unless a test sets it; the resolver then logs a failed run but does not send it to the
  // reporter.
  ImmutableRootMetadataPtr head;

  const FolderBranch& folderBranch() const override { return fb; }
  crBlockState& blocks() override { return fakeBlocks; }
  // Without a node cache makeChains skips its summaries, so setCRSummary is not recorded from
  // there.
  std::shared_ptr<NodeCache> nodeCache() override { return nullptr; }
  void blockUnmergedWrites(lockState*) override { (void)calls.Record("blockUnmergedWrites"); }
  void unblockUnmergedWrites(lockState*) override { (void)calls.Record("unblockUnmergedWrites"); }
  // The flag is recorded as a word, so that a test can tell a locked sync from an unlocked one by
  // the call text.
  base::Error syncAll(const base::Context&, lockState*, bool locked) override {
    return calls.Record("syncAll", locked ? "locked" : "unlocked");
  }
  ImmutableRootMetadataPtr getTrustedHead(lockState*) override { return head; }
  // A scripted failure returns before the branch is read. Otherwise the caller gets a copy and may
  // move from it, and the next run is given the same branch again.
  base::Result<UnmergedUpdates> getUnmergedMDUpdates(const base::Context&, lockState*, bool locked) override {
    TARN_RETURN_IF_ERROR(calls.Record("getUnmergedMDUpdates", locked ? "locked" : "unlocked"));
    return branch;
  }
  // Answers without recording, so the status logged in the middle of a run does not show up in the
  // expected calls.
  base::Result<std::string> statusJSON(const base::Context&) override { return std::string("{}"); }
  void setCRSummary(std::vector<crChainSummary>, std::vector<crChainSummary>) override {
    (void)calls.Record("setCRSummary");
  }
  // Keeps just the number of resolved paths: three paths are recorded as "3". The prepared update
  // is default-constructed, whatever was passed in.
  base::Result<preparedUpdate> prepUpdateForPaths(const base::Context&, lockState*,
                                                  const std::shared_ptr<RootMetadata>&, const crChains&,
                                                  const crChains&, const ImmutableRootMetadataPtr&,
                                                  const ImmutableRootMetadataPtr&, const resolvedPathMap& paths,
                                                  localBcacheMap&, const fileBlockMap&,
                                                  std::shared_ptr<DirtyBlockCache>) override {
    TARN_RETURN_IF_ERROR(calls.Record("prepUpdateForPaths", std::to_string(paths.size())));
    return preparedUpdate{};
  }
  base::Error putBlocks(const base::Context&, const RootMetadata&, const blockPutState&) override {
    return calls.Record("putBlocks");
  }
  void cleanUpBlockState(const base::Context&, const RootMetadata&, const blockPutState&) override {
    (void)calls.Record("cleanUpBlockState");
  }
  // The metadata and ops are stored before the call is recorded, so a test can look at them even
  // if it scripted this call to fail. The put state and the block IDs are dropped.
  base::Error finalizeResolution(const base::Context&, lockState*, std::shared_ptr<RootMetadata> md, blockPutState*,
                                 const std::vector<OpPtr>& newOps, const std::vector<tarnblock::ID>&,
                                 bool locked) override {
    finalized = std::move(md);
    localOps = newOps;
    return calls.Record("finalizeResolution", locked ? "locked" : "unlocked");
  }
  base::Error unstageAfterFailedResolution(const base::Context&, lockState*) override {
    return calls.Record("unstageAfterFailedResolution");
  }

  // What the last finalizeResolution was handed.
  std::shared_ptr<RootMetadata> finalized;
  // Replaced, not appended to, on each call, as is the metadata above.
  std::vector<OpPtr> localOps;
};

}  // namespace libtarn::testing
