// Fakes of the served interfaces of the local service's protocols. Each one
// records every call as "Operation argument" (the argument as %v prints it) in a
// shared CallLog and answers with the results and error the test set.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/format.h"
#include "protocol/oxbeam1/oxbeam1.h"

namespace oxbeam1::testing {

// Each operation of the fakes passes its name, and its argument if it has one, to
// FakeBase::Record, which appends a text to the CallLog and hands back the preset error;
// operations with a result join that error to a preset value in Answer. A test sets the answers
// first, lets the code under test call the fake, waits on the log for the expected number of calls
// and then compares the texts. The log has its own lock, but the preset fields have none, so they
// must not change while a call may be running.
class CallLog {
 public:
  void Add(std::string call) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(std::move(call));
    // Wakes every waiter, since each may be waiting for a different count and checks its own.
    cv_.notify_all();
  }

  // Waits until `n` calls are in; the timeout only fires when a test fails.
  bool WaitFor(size_t n, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    // The count covers all calls since the log was created, not those since the wait began: after
    // one recorded call, waiting for the next takes n = 2. If enough calls are already in, this
    // returns true at once, and more than n also satisfies it. False means the timeout passed with
    // fewer.
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return calls_.size() >= n; });
  }

  std::vector<std::string> calls() {
    // Returns a copy, so the caller can walk it without the lock while further calls are added.
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
};

// What every fake shares: the log and the error its operations answer with.
struct FakeBase {
  // A fake starts with a log of its own. Assigning one log to several fakes, before any call,
  // shows the order of calls across them; WaitFor then counts their calls together. It must not be
  // null, because Record uses it unchecked.
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  // Default-constructed, this is success. It applies to every operation of the fake, so failing
  // just one of them means changing it between calls.
  base::Error fail;

  // For operations without an argument: the entry is the bare name, with no trailing space, as in
  // "LoggedOut".
  base::Error Record(std::string_view op) {
    // The entry becomes visible before fail is copied, so a test woken by WaitFor cannot assume
    // that the call has returned.
    log->Add(std::string(op));
    return fail;
  }
  template <typename T>
  base::Error Record(std::string_view op, const T& arg) {
    // Session ID 7 passed to Cancel gives "Cancel 7". An empty text argument still leaves the
    // space after the name. The text is built before Add takes the log's lock.
    log->Add(base::Format("%s %v", op, arg));
    return fail;
  }
  template <typename R>
  base::Result<R> Answer(base::Error err, R value) {
    // The value goes in beside the error even when fail is set. It arrives as a copy of the preset
    // field, so moving it leaves the field intact for the next call.
    return base::Result<R>(std::move(value), std::move(err));
  }
};

// Keeps no session state: Finish without an earlier Start is accepted like any other call, and a
// wrong order shows only in the log.
class FakeIdentifyUi : public IdentifyUiInterface, public FakeBase {
 public:
  ConfirmResult confirm_result;

  // The argument here is the plain session ID, so the entry ends in a number; operations taking an
  // Arg record print the whole record.
  base::Error Cancel(const base::Context&, int32_t session_id) override { return Record("Cancel", session_id); }
  base::Result<ConfirmResult> Confirm(const base::Context&, const ConfirmArg& arg) override {
    return Answer(Record("Confirm", arg), confirm_result);
  }
  base::Result<int32_t> DelegateIdentifyUI(const base::Context&) override {
    // This result has no preset field: the value is 0 on every call, and only the error can be
    // chosen, through fail.
    return Answer(Record("DelegateIdentifyUI"), int32_t{0});
  }
  base::Error Dismiss(const base::Context&, const DismissArg& arg) override { return Record("Dismiss", arg); }
  base::Error DisplayCryptocurrency(const base::Context&, const DisplayCryptocurrencyArg& arg) override {
    return Record("DisplayCryptocurrency", arg);
  }
  base::Error DisplayKey(const base::Context&, const DisplayKeyArg& arg) override {
    return Record("DisplayKey", arg);
  }
  base::Error DisplayTLFCreateWithInvite(const base::Context&, const DisplayTLFCreateWithInviteArg& arg) override {
    return Record("DisplayTLFCreateWithInvite", arg);
  }
  base::Error DisplayTrackStatement(const base::Context&, const DisplayTrackStatementArg& arg) override {
    return Record("DisplayTrackStatement", arg);
  }
  base::Error DisplayUserCard(const base::Context&, const DisplayUserCardArg& arg) override {
    return Record("DisplayUserCard", arg);
  }
  base::Error Finish(const base::Context&, int32_t session_id) override { return Record("Finish", session_id); }
  base::Error FinishSocialProofCheck(const base::Context&, const FinishSocialProofCheckArg& arg) override {
    return Record("FinishSocialProofCheck", arg);
  }
  base::Error FinishWebProofCheck(const base::Context&, const FinishWebProofCheckArg& arg) override {
    return Record("FinishWebProofCheck", arg);
  }
  base::Error LaunchNetworkChecks(const base::Context&, const LaunchNetworkChecksArg& arg) override {
    return Record("LaunchNetworkChecks", arg);
  }
  base::Error ReportLastTrack(const base::Context&, const ReportLastTrackArg& arg) override {
    return Record("ReportLastTrack", arg);
  }
  base::Error ReportTrackToken(const base::Context&, const ReportTrackTokenArg& arg) override {
    return Record("ReportTrackToken", arg);
  }
  base::Error Start(const base::Context&, const StartArg& arg) override { return Record("Start", arg); }
};

class FakeLogUi : public LogUiInterface, public FakeBase {
 public:
  // Log is the served operation, while the inherited log is the CallLog it records into; the two
  // differ only in case.
  base::Error Log(const base::Context&, const LogArg& arg) override { return Record("Log", arg); }
};

class FakeReachability : public ReachabilityInterface, public FakeBase {
 public:
  // Reports reachable unless the test says otherwise, and serves both CheckReachability and
  // StartReachability.
  Reachability answer{.Reachable = Reachable::YES};

  base::Result<Reachability> CheckReachability(const base::Context&) override {
    return Answer(Record("CheckReachability"), answer);
  }
  base::Error ReachabilityChanged(const base::Context&, const Reachability& r) override {
    // Only recorded: the reported state does not replace answer, so later checks still give the
    // preset one.
    return Record("ReachabilityChanged", r);
  }
  base::Result<Reachability> StartReachability(const base::Context&) override {
    return Answer(Record("StartReachability"), answer);
  }
};

class FakeNotifySession : public NotifySessionInterface, public FakeBase {
 public:
  base::Error ClientOutOfDate(const base::Context&, const ClientOutOfDateArg& arg) override {
    return Record("ClientOutOfDate", arg);
  }
  base::Error LoggedIn(const base::Context&, const std::string& username) override {
    return Record("LoggedIn", username);
  }
  base::Error LoggedOut(const base::Context&) override { return Record("LoggedOut"); }
};

class FakeNotifyKeyfamily : public NotifyKeyfamilyInterface, public FakeBase {
 public:
  base::Error KeyfamilyChanged(const base::Context&, const UID& uid) override {
    return Record("KeyfamilyChanged", uid);
  }
};

class FakeNotifyPaperKey : public NotifyPaperKeyInterface, public FakeBase {
 public:
  base::Error PaperKeyCached(const base::Context&, const PaperKeyCachedArg& arg) override {
    return Record("PaperKeyCached", arg);
  }
};

class FakeNotifyFSRequest : public NotifyFSRequestInterface, public FakeBase {
 public:
  // The type needs its full qualification because inside the class the method of the same name
  // hides it. The same holds for FSSyncStatusRequest below.
  base::Error FSEditListRequest(const base::Context&, const ::oxbeam1::FSEditListRequest& req) override {
    return Record("FSEditListRequest", req);
  }
  base::Error FSSyncStatusRequest(const base::Context&, const ::oxbeam1::FSSyncStatusRequest& req) override {
    return Record("FSSyncStatusRequest", req);
  }
};

class FakeNotifyTeam : public NotifyTeamInterface, public FakeBase {
 public:
  base::Error TeamChanged(const base::Context&, const TeamChangedArg& arg) override {
    return Record("TeamChanged", arg);
  }
};

class FakeTlfKeys : public TlfKeysInterface, public FakeBase {
 public:
  // Given for every query, whatever it names; the query itself can be checked only in the log.
  GetTLFCryptKeysRes keys;
  CanonicalTLFNameAndIDWithBreaks name;

  base::Result<CanonicalTLFNameAndIDWithBreaks> GetPublicCanonicalTLFNameAndID(const base::Context&,
                                                                               const TLFQuery& q) override {
    return Answer(Record("GetPublicCanonicalTLFNameAndID", q), name);
  }
  base::Result<GetTLFCryptKeysRes> GetTLFCryptKeys(const base::Context&, const TLFQuery& q) override {
    return Answer(Record("GetTLFCryptKeys", q), keys);
  }
};

// Performs no file operation and tracks no operation IDs. Any ID is accepted, and the preset
// results below are the same for all of them.
class FakeZevedaDU : public ZevedaDUInterface, public FakeBase {
 public:
  OpID opid{};
  FileContent content;
  Dirent dirent;
  ZevedaDUListResult list;
  base::List<OpDescription> ops;
  // Given an explicit start value so that a check before the test sets it reports 0.
  Progress progress = 0;

  base::Error ZevedaDUCancel(const base::Context&, const OpID& id) override { return Record("ZevedaDUCancel", id); }
  base::Result<Progress> ZevedaDUCheck(const base::Context&, const OpID& id) override {
    return Answer(Record("ZevedaDUCheck", id), progress);
  }
  base::Error ZevedaDUClose(const base::Context&, const OpID& id) override { return Record("ZevedaDUClose", id); }
  base::Error ZevedaDUCopy(const base::Context&, const ZevedaDUCopyArg& arg) override {
    return Record("ZevedaDUCopy", arg);
  }
  base::Error ZevedaDUCopyRecursive(const base::Context&, const ZevedaDUCopyRecursiveArg& arg) override {
    return Record("ZevedaDUCopyRecursive", arg);
  }
  base::Result<base::List<OpDescription>> ZevedaDUGetOps(const base::Context&) override {
    return Answer(Record("ZevedaDUGetOps"), ops);
  }
  base::Error ZevedaDUList(const base::Context&, const ZevedaDUListArg& arg) override {
    // Starting a listing gives only an error; the entries come from the preset list when
    // ZevedaDUReadList is called, and they do not depend on the path or ID given here.
    return Record("ZevedaDUList", arg);
  }
  base::Error ZevedaDUListRecursive(const base::Context&, const ZevedaDUListRecursiveArg& arg) override {
    return Record("ZevedaDUListRecursive", arg);
  }
  base::Result<OpID> ZevedaDUMakeOpid(const base::Context&) override {
    // Each call hands out the same ID. A test that needs two distinct operations has to change
    // opid between the calls.
    return Answer(Record("ZevedaDUMakeOpid"), opid);
  }
  base::Error ZevedaDUMove(const base::Context&, const ZevedaDUMoveArg& arg) override {
    return Record("ZevedaDUMove", arg);
  }
  base::Error ZevedaDUOpen(const base::Context&, const ZevedaDUOpenArg& arg) override {
    return Record("ZevedaDUOpen", arg);
  }
  base::Result<FileContent> ZevedaDURead(const base::Context&, const ZevedaDUReadArg& arg) override {
    // The content is returned whole on each read, with no regard to the range or ID in the
    // argument, so a caller that reads until it gets empty content ends only if the test changes
    // the field.
    return Answer(Record("ZevedaDURead", arg), content);
  }
  base::Result<ZevedaDUListResult> ZevedaDUReadList(const base::Context&, const OpID& id) override {
    return Answer(Record("ZevedaDUReadList", id), list);
  }
  base::Error ZevedaDURemove(const base::Context&, const ZevedaDURemoveArg& arg) override {
    return Record("ZevedaDURemove", arg);
  }
  base::Error ZevedaDURename(const base::Context&, const ZevedaDURenameArg& arg) override {
    return Record("ZevedaDURename", arg);
  }
  base::Error ZevedaDUSetStat(const base::Context&, const ZevedaDUSetStatArg& arg) override {
    return Record("ZevedaDUSetStat", arg);
  }
  base::Result<Dirent> ZevedaDUStat(const base::Context&, const Path& path) override {
    return Answer(Record("ZevedaDUStat", path), dirent);
  }
  // Returns at once, since nothing runs in the background; the log shows only that the wait was
  // asked for.
  base::Error ZevedaDUWait(const base::Context&, const OpID& id) override { return Record("ZevedaDUWait", id); }
  base::Error ZevedaDUWrite(const base::Context&, const ZevedaDUWriteArg& arg) override {
    return Record("ZevedaDUWrite", arg);
  }
};

}  // namespace oxbeam1::testing
