// A recording fake of VEVUV: answers are scripted through `calls`;
// unscripted calls succeed with empty answers.
#pragma once

#include <string>
#include <vector>

#include "base/format.h"
#include "libtarn/testing/call_recorder.h"
#include "libtarn/vevuv/vevuv.h"

namespace libtarn::testing {

// Each override joins its arguments into one string and hands it to `calls` under the method's own
// name, so a test can script a method by name and then check what it was asked. The contexts are
// unnamed and unused, so a cancelled one changes nothing here.
class FakeVEVUV : public VEVUV {
 public:
  base::Result<SessionInfo> GetCurrentSession(const base::Context&) override {
    return calls.Answer<SessionInfo>("GetCurrentSession");
  }
  base::Result<ResolvedAssertion> Resolve(const base::Context&, const std::string& assertion) override {
    return calls.Answer<ResolvedAssertion>("Resolve", assertion);
  }
  base::Result<ResolvedAssertion> Identify(const base::Context&, const std::string& assertion,
                                           const std::string& reason) override {
    // Joined by one space with no quoting: assertion "a b" with reason "c" records the same text
    // as "a" with "b c".
    return calls.Answer<ResolvedAssertion>("Identify", assertion + " " + reason);
  }
  base::Result<libob::NormalizedUsername> GetNormalizedUsername(const base::Context&,
                                                                const oxbeam1::UserOrTeamID& id) override {
    // The ID is recorded as it is, without the "uid:" or "tid:" that VEVUVClient puts before it.
    return calls.Answer<libob::NormalizedUsername>("GetNormalizedUsername", id.String());
  }
  base::Result<oxbeam1::MerkleRootV2> GetCurrentMerkleRoot(const base::Context&) override {
    return calls.Answer<oxbeam1::MerkleRootV2>("GetCurrentMerkleRoot");
  }
  base::Result<bool> IsTeamReader(const base::Context&, const oxbeam1::TeamID& tid, const oxbeam1::UID& uid) override {
    // Membership isn't worked out from any state here; a test that needs a reader has to script
    // true.
    return calls.Answer<bool>("IsTeamReader", tid.String() + " " + uid.String());
  }
  base::Result<bool> IsTeamWriter(const base::Context&, const oxbeam1::TeamID& tid, const oxbeam1::UID& uid,
                                  const tarncrypto::VerifyingKey& key) override {
    return calls.Answer<bool>("IsTeamWriter", tid.String() + " " + uid.String() + " " + key.String());
  }
  base::Result<TeamTLFCryptKeys> GetTeamTLFCryptKeys(const base::Context&, const oxbeam1::TeamID& tid,
                                                     KeyGen desired) override {
    // The generation is recorded as asked: 0 is logged as 0 and not turned into the latest.
    return calls.Answer<TeamTLFCryptKeys>("GetTeamTLFCryptKeys", base::Format("%s %d", tid.String(), desired));
  }
  // A team is its own root unless scripted otherwise.
  base::Result<oxbeam1::TeamID> GetTeamRootID(const base::Context&, const oxbeam1::TeamID& tid) override {
    // Recorded before the fallback below, so the call is in the log even when `tid` itself becomes
    // the answer.
    base::Result<oxbeam1::TeamID> root = calls.Answer<oxbeam1::TeamID>("GetTeamRootID", tid.String());
    // A scripted failure skips this and is passed on; ok() has to come first, as only a success
    // holds an ID to look at. A scripted nil ID can't be told from an unscripted call and also
    // becomes `tid`.
    if (root.ok() && root->IsNil()) return tid;
    return root;
  }
  base::Error FavoriteAdd(const base::Context&, const oxbeam1::Folder& folder) override {
    // Just the name is recorded, so folders that differ in other fields look alike in the log.
    return calls.Record("FavoriteAdd", folder.Name);
  }
  base::Error FavoriteDelete(const base::Context&, const oxbeam1::Folder& folder) override {
    return calls.Record("FavoriteDelete", folder.Name);
  }
  base::Result<std::vector<oxbeam1::Folder>> FavoriteList(const base::Context&) override {
    return calls.Answer<std::vector<oxbeam1::Folder>>("FavoriteList");
  }
  base::Result<std::vector<tarncrypto::CryptPublicKey>> GetCryptPublicKeys(const base::Context&,
                                                                           const oxbeam1::UID& uid) override {
    return calls.Answer<std::vector<tarncrypto::CryptPublicKey>>("GetCryptPublicKeys", uid.String());
  }
  base::Error HasVerifyingKey(const base::Context&, const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key,
                              base::Time) override {
    // The server time is left out of the record and no slack is applied. Success means the user
    // has the key, so an unscripted call accepts whatever key it is given.
    return calls.Record("HasVerifyingKey", uid.String() + " " + key.String());
  }
  base::Error HasUnverifiedVerifyingKey(const base::Context&, const oxbeam1::UID& uid,
                                        const tarncrypto::VerifyingKey& key) override {
    return calls.Record("HasUnverifiedVerifyingKey", uid.String() + " " + key.String());
  }
  base::Error Notify(const base::Context&, const oxbeam1::FSNotification& n) override {
    return calls.Record("Notify", n.Filename);
  }

  // Public because tests script answers and read the log through it directly. All overrides share
  // it, so calls to different methods land in one recorder.
  CallRecorder calls;
};

}  // namespace libtarn::testing
