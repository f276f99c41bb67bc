// Small helpers of the engine's tests: an observer that keeps each batch of
// changed entry names, and setting a head together with its branch.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/observer_list.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/md/immutable_root_metadata.h"

namespace libtarn::testing {

class BatchObserver : public Observer {
 public:
  void BatchChanges(const base::Context&, const std::vector<NodeChange>& changes) override {
    std::string batch;
    for (const NodeChange& c : changes) {
      for (const std::string& n : c.DirUpdated) batch += (batch.empty() ? "" : ",") + n;
    }
    std::lock_guard lock(mu_);
    batches_.push_back(batch);
  }
  void LocalChange(const base::Context&, const std::shared_ptr<Node>&, const WriteRange&) override {}
  void TlfHandleChange(const base::Context&, const std::shared_ptr<const TlfHandle>&) override {}

  // Each batch as its names joined with ",".
  std::vector<std::string> Batches() {
    std::lock_guard lock(mu_);
    return batches_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> batches_;
};

// Makes `md` the trusted head on its own branch; the same head again is left as it is.
inline base::Error SetHeadWithBranch(folderBranchOps& fbo, const ImmutableRootMetadataPtr& md) {
  lockState l = makeFboLockState();
  if (fboTestPeer::getHead(fbo, &l).first == md) return {};
  fboTestPeer::mdWriterLock(fbo).Lock(&l);
  fboTestPeer::setBranchIDLocked(fbo, &l, md->md().BID());
  fboTestPeer::headLock(fbo).Lock(&l);
  base::Error err = fboTestPeer::setHeadLocked(fbo, base::Context::Background(), &l, md, headTrustStatus::headTrusted);
  fboTestPeer::headLock(fbo).Unlock(&l);
  fboTestPeer::mdWriterLock(fbo).Unlock(&l);
  return err;
}

}  // namespace libtarn::testing
