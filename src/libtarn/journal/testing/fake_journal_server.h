// A recording fake of the journal server: statuses are scripted through
// `calls` and `status`; its wrappers are recording fakes, and its block
// server names it, so the registry finds it as its journal.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/format.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/bserver/testing/fake_block_server.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/md/testing/fake_md.h"
#include "libtarn/testing/call_recorder.h"

namespace libtarn::testing {

// Methods that return an error or a result take it from `calls`, under their own name; the
// arguments worth checking are recorded as one string. Must be owned by a shared_ptr, since
// newJournalBlockServer calls shared_from_this, which throws std::bad_weak_ptr otherwise.
class FakeJournalServer : public JournalServer, public std::enable_shared_from_this<FakeJournalServer> {
 public:
  // Hides libtarn's BlockServer inside this class, which is why newJournalBlockServer spells out
  // its return type in full.
  class BlockServer : public FakeBlockServer, public journalServerOwner {
   public:
    explicit BlockServer(std::shared_ptr<JournalServer> server) : server_(std::move(server)) {}
    std::shared_ptr<JournalServer> journalServer() const override { return server_; }

   private:
    // Keeps the fake alive as long as a block server made by it. The fake stores no pointer to
    // that block server, so making one creates no ownership cycle.
    const std::shared_ptr<JournalServer> server_;
  };

  base::Result<TLFJournalStatus> JournalStatus(const tlf::ID& id) override {
    return calls.Answer<TLFJournalStatus>("JournalStatus", id.String());
  }
  base::Result<TLFJournalStatus> JournalStatusWithPaths(const base::Context&, const tlf::ID& id,
                                                        chainsPathPopulator& populator) override {
    {
      // Held only for the assignment: mu_ isn't recursive, so a callback run under it would
      // deadlock on calling Status or a cache wrapper method. The stored pointer is good only
      // while the caller's populator lives.
      std::lock_guard lock(mu_);
      lastPopulator = &populator;
    }
    // Runs before the answer is taken from `calls`, on the caller's thread.
    if (whileAskedWithPaths) whileAskedWithPaths(populator);
    return calls.Answer<TLFJournalStatus>("JournalStatusWithPaths", id.String());
  }
  base::Error Wait(const base::Context&, const tlf::ID& id) override { return calls.Record("Wait", id.String()); }
  // The outcome of recording is dropped because there is no error to return; what the caller gets
  // is a copy of `status`.
  JournalServerStatusAndIDs Status(const base::Context&) override {
    (void)calls.Record("Status");
    std::lock_guard lock(mu_);
    return status;
  }
  base::Error EnableExistingJournals(const base::Context&, const oxbeam1::UID& uid, const tarncrypto::VerifyingKey&,
                                     TLFJournalBackgroundWorkStatus bws) override {
    // The background work status is recorded as its number, and the verifying key is left out.
    return calls.Record("EnableExistingJournals", base::Format("%s %d", uid.String(), static_cast<int>(bws)));
  }
  std::shared_ptr<::libtarn::BlockServer> newJournalBlockServer() override {
    (void)calls.Record("newJournalBlockServer");
    return std::make_shared<BlockServer>(shared_from_this());
  }
  base::Error Enable(const base::Context&, const tlf::ID& id, std::shared_ptr<const TlfHandle>,
                     TLFJournalBackgroundWorkStatus bws) override {
    return calls.Record("Enable", id.String() + " " + std::to_string(static_cast<int>(bws)));
  }
  base::Error Flush(const base::Context&, const tlf::ID& id) override { return calls.Record("Flush", id.String()); }
  base::Error PauseBackgroundWork(const base::Context&, const tlf::ID& id, std::shared_ptr<const TlfHandle>) override {
    return calls.Record("PauseBackgroundWork", id.String());
  }
  void ResumeBackgroundWork(const base::Context&, const tlf::ID& id) override {
    (void)calls.Record("ResumeBackgroundWork", id.String());
  }
  void StopBackgroundWork(const base::Context&, const tlf::ID& id) override {
    (void)calls.Record("StopBackgroundWork", id.String());
  }
  base::Result<bool> Disable(const base::Context&, const tlf::ID& id) override {
    return calls.Answer<bool>("Disable", id.String());
  }
  base::Error EnableAuto(const base::Context&) override { return calls.Record("EnableAuto"); }
  base::Error DisableAuto(const base::Context&) override { return calls.Record("DisableAuto"); }
  // Hands out the pointer the test has set, null until then.
  std::shared_ptr<MDOps> delegateMDOps() override {
    (void)calls.Record("delegateMDOps");
    return delegate;
  }
  // Makes a new fake on each call, so two calls never share recorded state through the returned
  // object.
  std::shared_ptr<MDOps> newJournalMDOps() override {
    (void)calls.Record("newJournalMDOps");
    return std::make_shared<FakeMDOps>();
  }
  std::shared_ptr<BlockCache> newJournalBlockCache(std::shared_ptr<BlockCache> delegate) override {
    (void)calls.Record("newJournalBlockCache");
    std::lock_guard lock(mu_);
    // The parameter hides the member `delegate` here, so the one delegateMDOps returns stays
    // untouched. A later call replaces the cache kept by an earlier one.
    delegateBlockCache = std::move(delegate);
    return std::make_shared<FakeBlockCache>();
  }
  std::shared_ptr<DirtyBlockCache> newJournalDirtyBlockCache(std::shared_ptr<DirtyBlockCache> syncCache,
                                                             std::shared_ptr<DirtyBlockCache> journalCache) override {
    (void)calls.Record("newJournalDirtyBlockCache");
    std::lock_guard lock(mu_);
    delegateDirtyBlockCache = std::move(syncCache);
    journalDirtyBlockCache = std::move(journalCache);
    return std::make_shared<FakeDirtyBlockCache>();
  }
  base::Error dropBlocksOfFailedRevision(const base::Context&, const tlf::ID& id, const BranchID&, tarnmd::Revision rev,
                                         const std::vector<tarnblock::ID>& ids) override {
    // Records the number of blocks, not their IDs, and leaves out the branch: revision 7 with
    // three blocks gives the folder's ID followed by "7 3".
    return calls.Record("dropBlocksOfFailedRevision", base::Format("%s %d %d", id.String(), rev, ids.size()));
  }
  // Only recorded: starts and ends aren't counted or matched here.
  void dirtyOpStart(const tlf::ID& id) override { (void)calls.Record("dirtyOpStart", id.String()); }
  void dirtyOpEnd(const tlf::ID& id) override { (void)calls.Record("dirtyOpEnd", id.String()); }

  CallRecorder calls;
  JournalServerStatusAndIDs status;
  std::shared_ptr<MDOps> delegate;
  // What the wrappers were made over.
  std::shared_ptr<BlockCache> delegateBlockCache;
  std::shared_ptr<DirtyBlockCache> delegateDirtyBlockCache;
  std::shared_ptr<DirtyBlockCache> journalDirtyBlockCache;
  // The path populator of the last status with paths.
  chainsPathPopulator* lastPopulator = nullptr;
  // Runs inside each status with paths, as the journal's own walk over the
  // populator would; set before the fake is shared.
  std::function<void(chainsPathPopulator&)> whileAskedWithPaths;

 private:
  // Guards the fields the methods store and the copying of `status`. Tests can't take it, so they
  // should touch those public fields only when no call is running.
  std::mutex mu_;
};

}  // namespace libtarn::testing
