// A recording fake of the metadata server. Answers are scripted through
// `calls`; update registrations wait until the test fires them (Fire), and
// CancelRegistration ends them with "Registration canceled".
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/testing/call_recorder.h"

namespace libtarn::testing {

// Stands in for the server in tests without storing any metadata: each overridden method except
// isShutdown passes its name, and in some cases its arguments as text, to the call recorder, and
// the recorder's answer is what the caller gets wherever the return type can carry one. Update
// registrations are the real state: RegisterForUpdate parks a signal per folder, and Fire takes it
// out again and completes it. Registrations and the shutdown flag share one mutex, which is not
// held while a call is recorded or a signal is delivered.
class FakeMDServer : public mdServerLocal {
 public:
  // The result of Fire is ignored, so cancelling a folder without a pending registration is only
  // recorded.
  void CancelRegistration(const base::Context&, const tlf::ID& id) override {
    (void)calls.Record("CancelRegistration", id.String());
    Fire(id, base::NewError("Registration canceled"));
  }
  // The recorded error is turned into a hand-off by Outcome, since this method reports its result
  // that way.
  base::ErrorHandOff CheckForRekeys(const base::Context&) override { return Outcome(calls.Record("CheckForRekeys")); }
  void CheckReachability(const base::Context&) override { (void)calls.Record("CheckReachability"); }
  void DisableRekeyUpdatesForTesting() override { (void)calls.Record("DisableRekeyUpdatesForTesting"); }
  void FastForwardBackoff() override { (void)calls.Record("FastForwardBackoff"); }
  // Only the merge status is recorded; the handle is left out, so a test cannot tell from the log
  // which folder was asked for.
  base::Result<MDServerHead> GetForHandle(const base::Context&, const tlf::Handle&, MergeStatus mStatus) override {
    return calls.Answer<MDServerHead>("GetForHandle", String(mStatus));
  }
  base::Result<RootMetadataSignedPtr> GetForTLF(const base::Context&, const tlf::ID& id, const BranchID& bid,
                                                MergeStatus mStatus) override {
    return calls.Answer<RootMetadataSignedPtr>("GetForTLF", id.String() + " " + bid.String() + " " + String(mStatus));
  }
  // The log text holds the folder alone, so requests for different bundles of one folder look the
  // same.
  base::Result<KeyBundles> GetKeyBundles(const base::Context&, const tlf::ID& id, const TLFWriterKeyBundleID&,
                                         const TLFReaderKeyBundleID&) override {
    return calls.Answer<KeyBundles>("GetKeyBundles", id.String());
  }
  base::Result<tlf::Handle> GetLatestHandleForTLF(const base::Context&, const tlf::ID& id) override {
    return calls.Answer<tlf::Handle>("GetLatestHandleForTLF", id.String());
  }
  base::Result<std::vector<RootMetadataSignedPtr>> GetRange(const base::Context&, const tlf::ID& id,
                                                            const BranchID& bid, MergeStatus mStatus,
                                                            tarnmd::Revision start, tarnmd::Revision stop) override {
    return calls.Answer<std::vector<RootMetadataSignedPtr>>(
        "GetRange", base::Format("%s %s %s %v %v", id.String(), bid.String(), String(mStatus), start, stop));
  }
  bool IsConnected() override {
    (void)calls.Record("IsConnected");
    return true;
  }
  // A zero offset marked as known, so server time equals local time.
  ServerTimeOffset OffsetFromServerTime() override {
    (void)calls.Record("OffsetFromServerTime");
    return {base::Duration{}, true};
  }
  base::Error PruneBranch(const base::Context&, const tlf::ID& id, const BranchID& bid) override {
    return calls.Record("PruneBranch", id.String() + " " + bid.String());
  }
  // Neither the revision nor its extra metadata is recorded or kept; a later GetForTLF returns
  // what the test scripted, not what was put.
  base::Error Put(const base::Context&, const RootMetadataSigned&, std::shared_ptr<const ExtraMetadata>) override {
    return calls.Record("Put");
  }
  void RefreshAuthToken(const base::Context&) override { (void)calls.Record("RefreshAuthToken"); }
  base::Result<base::ErrorHandOff> RegisterForUpdate(const base::Context&, const tlf::ID& id,
                                             tarnmd::Revision currHead) override {
    // A scripted error returns before the table is touched, so a failed call leaves nothing new
    // for Fire to answer.
    if (base::Error err = calls.Record("RegisterForUpdate", base::Format("%s %v", id.String(), currHead))) return err;
    base::ErrorHandOff signal;
    std::lock_guard lock(mu_);
    // One entry per folder: registering again replaces the earlier signal, and Fire then reaches
    // only the latest. The caller's copy and the stored one must refer to the same hand-off, as
    // Fire delivers on the stored one.
    registrations_.insert_or_assign(id, signal);
    return signal;
  }
  void Shutdown() override {
    (void)calls.Record("Shutdown");
    std::lock_guard lock(mu_);
    // Just the flag changes. Pending registrations stay until fired or cancelled, and later calls
    // are still recorded and answered.
    shutdown_ = true;
  }
  base::Result<bool> TruncateLock(const base::Context&, const tlf::ID& id) override {
    return calls.Answer<bool>("TruncateLock", id.String());
  }
  base::Result<bool> TruncateUnlock(const base::Context&, const tlf::ID& id) override {
    return calls.Answer<bool>("TruncateUnlock", id.String());
  }
  base::Error addNewAssertionForTest(const oxbeam1::UID& uid, const oxbeam1::SocialAssertion&) override {
    return calls.Record("addNewAssertionForTest", uid.String());
  }
  std::shared_ptr<mdServerLocal> copy(std::shared_ptr<const mdServerLocalConfig>) override {
    (void)calls.Record("copy");
    // There is no second client to hand out, so code under test that copies its server and uses
    // the copy needs another fake.
    return nullptr;
  }
  base::Result<tarnmd::Revision> getCurrentMergedHeadRevision(const base::Context&, const tlf::ID& id) override {
    return calls.Answer<tarnmd::Revision>("getCurrentMergedHeadRevision", id.String());
  }
  bool isShutdown() override {
    std::lock_guard lock(mu_);
    return shutdown_;
  }

  // Answers the folder's pending registration with `err` (none: a newer
  // revision exists); false when there is none.
  bool Fire(const tlf::ID& id, base::Error err = {}) {
    std::optional<base::ErrorHandOff> signal;
    {
      std::lock_guard lock(mu_);
      auto it = registrations_.find(id);
      if (it == registrations_.end()) return false;
      // The signal leaves the table before it is delivered, so each registration is answered at
      // most once. After one RegisterForUpdate, a first Fire returns true and a second returns
      // false until the folder registers again.
      signal = std::move(it->second);
      registrations_.erase(it);
    }
    // Delivered after the lock is released, so that a receiver reacting with a new
    // RegisterForUpdate does not meet a held mutex.
    Deliver(*signal, std::move(err));
    return true;
  }

  CallRecorder calls;

 private:
  // Guards registrations_ and shutdown_, but not the recorder.
  std::mutex mu_;
  std::map<tlf::ID, base::ErrorHandOff> registrations_;
  bool shutdown_ = false;
};

}  // namespace libtarn::testing
