// A recording fake of the local service: answers are scripted through
// `calls`; unscripted calls succeed with empty answers. The hooks, when set,
// run inside the call (a flush that changes the next answer, a notification
// that blocks).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/format.h"
#include "libtarn/service/oxbeam_service.h"
#include "libtarn/testing/call_recorder.h"

namespace libtarn::testing {

// Each method hands its own name, and mostly a text of its arguments, to the recorder and returns
// what that gives back. Contexts are never part of the text. Whether a hook runs before or after
// the recording differs by method, which matters to a test that watches `calls` while a hook
// blocks.
class FakeOxbeamService : public OxbeamService {
 public:
  // The int is dropped, here and in FavoriteList, so a test cannot check which value was passed.
  base::Result<SessionInfo> CurrentSession(const base::Context&, int) override {
    return calls.Answer<SessionInfo>("CurrentSession");
  }
  base::Result<std::string> EstablishMountDir(const base::Context&) override {
    return calls.Answer<std::string>("EstablishMountDir");
  }
  base::Error FavoriteAdd(const base::Context& ctx, const oxbeam1::Folder& folder) override {
    // The hook runs before the call is recorded: while it blocks, `calls` does not show this add
    // yet.
    if (onFavoriteAdd) onFavoriteAdd(ctx, folder);
    return calls.Record("FavoriteAdd", FolderText(folder));
  }
  base::Error FavoriteDelete(const base::Context&, const oxbeam1::Folder& folder) override {
    return calls.Record("FavoriteDelete", FolderText(folder));
  }
  base::Result<std::vector<oxbeam1::Folder>> FavoriteList(const base::Context&, int) override {
    return calls.Answer<std::vector<oxbeam1::Folder>>("FavoriteList");
  }
  void FlushUserFromLocalCache(const base::Context&, const oxbeam1::UID& uid) override {
    (void)calls.Record("FlushUserFromLocalCache", uid.String());
    // Recorded first, so the hook can already find this flush in `calls`, and what it scripts is
    // in place before the caller asks again.
    if (onFlush) onFlush();
  }
  void FlushUserUnverifiedKeysFromLocalCache(const base::Context&, const oxbeam1::UID& uid) override {
    (void)calls.Record("FlushUserUnverifiedKeysFromLocalCache", uid.String());
    if (onFlush) onFlush();
  }
  base::Result<oxbeam1::MerkleRootV2> GetCurrentMerkleRoot(const base::Context&) override {
    return calls.Answer<oxbeam1::MerkleRootV2>("GetCurrentMerkleRoot");
  }
  base::Result<ResolvedAssertion> Identify(const base::Context&, const std::string& assertion,
                                           const std::string& reason) override {
    // An empty reason still leaves the separator: "u1" with no reason is recorded as "u1 ", with a
    // trailing space.
    return calls.Answer<ResolvedAssertion>("Identify", assertion + " " + reason);
  }
  base::Result<TeamInfo> LoadTeamPlusKeys(const base::Context&, const oxbeam1::TeamID& tid, KeyGen gen,
                                          const oxbeam1::UserVersion& user, oxbeam1::TeamRole role) override {
    // One space parts the five values, and the role goes in as its number: generation 2, eldest
    // seqno 1 and role 3 give "<team> 2 <uid> 1 3".
    return calls.Answer<TeamInfo>("LoadTeamPlusKeys", base::Format("%s %d %s %d %d", tid.String(), gen,
                                                                   user.Uid.String(), user.EldestSeqno,
                                                                   static_cast<int>(role)));
  }
  base::Result<std::vector<oxbeam1::PublicKey>> LoadUnverifiedKeys(const base::Context&,
                                                                   const oxbeam1::UID& uid) override {
    return calls.Answer<std::vector<oxbeam1::PublicKey>>("LoadUnverifiedKeys", uid.String());
  }
  base::Result<UserInfo> LoadUserPlusKeys(const base::Context&, const oxbeam1::UID& uid,
                                          const oxbeam1::KID& kid) override {
    return calls.Answer<UserInfo>("LoadUserPlusKeys", uid.String() + " " + kid.String());
  }
  base::Error Notify(const base::Context& ctx, const oxbeam1::FSNotification& n) override {
    if (onNotify) onNotify(ctx);
    // Only the file name is kept; a test cannot see the notification's other fields here.
    return calls.Record("Notify", n.Filename);
  }
  base::Error NotifySyncStatus(const base::Context& ctx, const oxbeam1::FSPathSyncStatus& s) override {
    // Shares its hook with Notify, and the hook gets the context alone, so it cannot tell which of
    // the two is running.
    if (onNotify) onNotify(ctx);
    return calls.Record("NotifySyncStatus", s.Path);
  }
  base::Result<ResolvedAssertion> Resolve(const base::Context&, const std::string& assertion) override {
    return calls.Answer<ResolvedAssertion>("Resolve", assertion);
  }
  void Shutdown() override { (void)calls.Record("Shutdown"); }

  // Public and static, so that a test can build the expected text with the same code. Folders that
  // differ only in fields left out here look equal.
  static std::string FolderText(const oxbeam1::Folder& f) {
    return base::Format("%s %t %d %t", f.Name, f.Private, static_cast<int>(f.FolderType), f.Created);
  }

  CallRecorder calls;
  // The hooks are empty unless a test sets them, and calling an empty std::function throws, hence
  // the test before each use.
  std::function<void()> onFlush;
  std::function<void(const base::Context&)> onNotify;
  std::function<void(const base::Context&, const oxbeam1::Folder&)> onFavoriteAdd;
};

}  // namespace libtarn::testing
