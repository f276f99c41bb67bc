// A recording fake of the edit history: the history is scripted through `calls`.
#pragma once

#include <string>
#include <vector>

#include "libtarn/edithistory/tlf_edit_history.h"
#include "libtarn/testing/call_recorder.h"

namespace libtarn::testing {

// Each method records its name in `calls`, and where it returns something the recorder's answer is
// the result, so a test decides there what the caller sees.
class FakeTlfEditHistory : public TlfEditHistory {
 public:
  // The batch is recorded by its size alone: three revisions give 3.
  base::Error UpdateHistory(const base::Context&, std::vector<ImmutableRootMetadataPtr> rmds) override {
    return calls.Record("UpdateHistory", std::to_string(rmds.size()));
  }
  base::Result<TlfWriterEdits> GetComplete(const base::Context&, ImmutableRootMetadataPtr) override {
    return calls.Answer<TlfWriterEdits>("GetComplete");
  }
  base::Error Wait(const base::Context&) override { return calls.Record("Wait"); }
  void Shutdown() override { (void)calls.Record("Shutdown"); }

  CallRecorder calls;
};

}  // namespace libtarn::testing
