// Recording fakes of the metadata operations and the metadata cache: every
// call is kept in `calls`, answers are scripted there; unscripted calls
// succeed with no revision.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "libtarn/md/md_cache.h"
#include "libtarn/md/md_ops.h"
#include "libtarn/testing/call_recorder.h"

namespace libtarn::testing {

// Each override turns the arguments a test can tell apart into one text, joined by single spaces,
// and hands it to `calls` with the method's name. The context is left out everywhere. Changing the
// order or the spacing of such a text changes what the recorder is given for that call.
class FakeMDOps : public MDOps {
 public:
  using Revisions = std::vector<ImmutableRootMetadataPtr>;

  // Only the merge status is passed on, so calls for two different handles look the same to the
  // recorder.
  base::Result<MDForHandle> GetForHandle(const base::Context&, const TlfHandle&, MergeStatus mStatus) override {
    return calls.Answer<MDForHandle>("GetForHandle", String(mStatus));
  }
  base::Result<ImmutableRootMetadataPtr> GetForTLF(const base::Context&, const tlf::ID& id) override {
    return calls.Answer<ImmutableRootMetadataPtr>("GetForTLF", id.String());
  }
  base::Result<tlf::Handle> GetLatestHandleForTLF(const base::Context&, const tlf::ID& id) override {
    return calls.Answer<tlf::Handle>("GetLatestHandleForTLF", id.String());
  }
  base::Result<Revisions> GetRange(const base::Context&, const tlf::ID& id, tarnmd::Revision start,
                                   tarnmd::Revision stop) override {
    // The text is folder, start and stop, in that order; the unmerged form below puts the branch
    // between folder and start.
    return calls.Answer<Revisions>("GetRange", base::Format("%s %v %v", id.String(), start, stop));
  }
  base::Result<ImmutableRootMetadataPtr> GetUnmergedForTLF(const base::Context&, const tlf::ID& id,
                                                           const BranchID& bid) override {
    return calls.Answer<ImmutableRootMetadataPtr>("GetUnmergedForTLF", id.String() + " " + bid.String());
  }
  base::Result<Revisions> GetUnmergedRange(const base::Context&, const tlf::ID& id, const BranchID& bid,
                                           tarnmd::Revision start, tarnmd::Revision stop) override {
    return calls.Answer<Revisions>("GetUnmergedRange",
                                   base::Format("%s %s %v %v", id.String(), bid.String(), start, stop));
  }
  // Operations that give back only an error use Record, while those with a value use Answer with
  // the type of that value.
  base::Error PruneBranch(const base::Context&, const tlf::ID& id, const BranchID& bid) override {
    return calls.Record("PruneBranch", id.String() + " " + bid.String());
  }
  // The record itself is not part of the text; calls with different records and the same key look
  // alike.
  base::Result<ImmutableRootMetadataPtr> Put(const base::Context&, std::shared_ptr<RootMetadata>,
                                             const tarncrypto::VerifyingKey& key) override {
    return calls.Answer<ImmutableRootMetadataPtr>("Put", key.String());
  }
  base::Result<ImmutableRootMetadataPtr> PutUnmerged(const base::Context&, std::shared_ptr<RootMetadata>,
                                                     const tarncrypto::VerifyingKey& key) override {
    return calls.Answer<ImmutableRootMetadataPtr>("PutUnmerged", key.String());
  }
  base::Result<ImmutableRootMetadataPtr> ResolveBranch(const base::Context&, const tlf::ID& id, const BranchID& bid,
                                                       const std::vector<tarnblock::ID>& blocksToDelete,
                                                       std::shared_ptr<RootMetadata>,
                                                       const tarncrypto::VerifyingKey&) override {
    // Blocks are given by their number, not their IDs: two blocks to delete end the text with "2".
    // The record and the key are left out.
    return calls.Answer<ImmutableRootMetadataPtr>(
        "ResolveBranch", base::Format("%s %s %d", id.String(), bid.String(), blocksToDelete.size()));
  }

  CallRecorder calls;
};

class FakeMDCache : public MDCache {
 public:
  base::Result<ImmutableRootMetadataPtr> Get(const tlf::ID& tlf, tarnmd::Revision rev, const BranchID& bid) override {
    return calls.Answer<ImmutableRootMetadataPtr>("Get", base::Format("%s %v %s", tlf.String(), rev, bid.String()));
  }
  // Recorded by name alone, with nothing about which record was put.
  base::Error Put(ImmutableRootMetadataPtr) override { return calls.Record("Put"); }
  // The method has no result to give, so what Record answers is dropped and an error scripted for
  // it does not reach the caller.
  void Delete(const tlf::ID& tlf, tarnmd::Revision rev, const BranchID& bid) override {
    (void)calls.Record("Delete", base::Format("%s %v %s", tlf.String(), rev, bid.String()));
  }
  // Only the branch being replaced is in the text; the new record is not.
  base::Error Replace(ImmutableRootMetadataPtr, const BranchID& oldBID) override {
    return calls.Record("Replace", oldBID.String());
  }
  base::Error MarkPutToServer(const tlf::ID& tlf, tarnmd::Revision rev, const BranchID& bid) override {
    return calls.Record("MarkPutToServer", base::Format("%s %v %s", tlf.String(), rev, bid.String()));
  }

  // Separate from the recorder of FakeMDOps, so the order between calls to the two fakes is not
  // kept in one list.
  CallRecorder calls;
};

}  // namespace libtarn::testing
