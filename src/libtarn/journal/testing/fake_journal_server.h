// A recording fake of the journal server: statuses are scripted through `calls`.
#pragma once

#include <memory>

#include "libtarn/journal/journal_server.h"
#include "libtarn/testing/call_recorder.h"

namespace libtarn::testing {

class FakeJournalServer : public JournalServer {
 public:
  base::Result<TLFJournalStatus> JournalStatus(const tlf::ID& id) override {
    return calls.Answer<TLFJournalStatus>("JournalStatus", id.String());
  }
  base::Result<TLFJournalStatus> JournalStatusWithPaths(const base::Context&, const tlf::ID& id,
                                                        chainsPathPopulator&) override {
    return calls.Answer<TLFJournalStatus>("JournalStatusWithPaths", id.String());
  }
  base::Error Wait(const base::Context&, const tlf::ID& id) override { return calls.Record("Wait", id.String()); }
  base::Error Enable(const base::Context&, const tlf::ID& id, std::shared_ptr<const TlfHandle>,
                     TLFJournalBackgroundWorkStatus bws) override {
    return calls.Record("Enable", id.String() + " " + std::to_string(static_cast<int>(bws)));
  }
  base::Error Flush(const base::Context&, const tlf::ID& id) override { return calls.Record("Flush", id.String()); }
  void PauseBackgroundWork(const base::Context&, const tlf::ID& id) override {
    (void)calls.Record("PauseBackgroundWork", id.String());
  }
  void ResumeBackgroundWork(const base::Context&, const tlf::ID& id) override {
    (void)calls.Record("ResumeBackgroundWork", id.String());
  }
  base::Result<bool> Disable(const base::Context&, const tlf::ID& id) override {
    return calls.Answer<bool>("Disable", id.String());
  }
  base::Error EnableAuto(const base::Context&) override { return calls.Record("EnableAuto"); }
  base::Error DisableAuto(const base::Context&) override { return calls.Record("DisableAuto"); }
  std::shared_ptr<MDOps> delegateMDOps() override {
    (void)calls.Record("delegateMDOps");
    return delegate;
  }
  void dirtyOpStart(const tlf::ID& id) override { (void)calls.Record("dirtyOpStart", id.String()); }
  void dirtyOpEnd(const tlf::ID& id) override { (void)calls.Record("dirtyOpEnd", id.String()); }

  CallRecorder calls;
  std::shared_ptr<MDOps> delegate;
};

}  // namespace libtarn::testing
