// Recording fakes of the conflict resolver, the conflict renamer and the
// chain path populator.
#pragma once

#include <string>

#include "base/format.h"
#include "libtarn/cr/conflict_resolver.h"
#include "libtarn/ops/op.h"
#include "libtarn/testing/call_recorder.h"

namespace libtarn::testing {

// Does no work of its own and starts no run. Wait is the one method that can hand a scripted error
// back; the others return nothing and drop the recorder's result.
class FakeConflictResolver : public ConflictResolver {
 public:
  // Recorded with the unmerged revision first: 3 and 2 become "3 2".
  void Resolve(const base::Context&, tarnmd::Revision unmerged, tarnmd::Revision merged) override {
    (void)calls.Record("Resolve", base::Format("%v %v", unmerged, merged));
  }
  base::Error Wait(const base::Context&) override { return calls.Record("Wait"); }
  void ForceCancel() override { (void)calls.Record("ForceCancel"); }
  void BeginNewBranch() override { (void)calls.Record("BeginNewBranch"); }
  void Shutdown() override { (void)calls.Record("Shutdown"); }
  void Pause() override { (void)calls.Record("Pause"); }
  void Restart(const base::Context&) override { (void)calls.Record("Restart"); }

  CallRecorder calls;
};

// Names a copy "<original>.conflicted" unless scripted otherwise.
class FakeConflictRenamer : public ConflictRenamer {
 public:
  base::Result<std::string> ConflictRename(const base::Context&, const op& o, const std::string& original) override {
    // The scripted answer is looked up under the op's text, a space and the original name.
    base::Result<std::string> name = calls.Answer<std::string>("ConflictRename", o.String() + " " + original);
    // An empty answer means no script, so "a" becomes "a.conflicted". A scripted name or error is
    // passed on unchanged.
    if (name.ok() && name->empty()) return original + ".conflicted";
    return name;
  }

  CallRecorder calls;
};

// Leaves the chains as they are, even on success, so a test that needs paths in them must set them
// itself.
class FakeChainsPathPopulator : public chainsPathPopulator {
 public:
  base::Error populateChainPaths(const base::Context&, logger::Logger&, crChains&, bool includeCreates) override {
    return calls.Record("populateChainPaths", includeCreates ? "true" : "false");
  }

  CallRecorder calls;
};

}  // namespace libtarn::testing
