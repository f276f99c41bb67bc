// The service's requests about a folder, answered over a fake file system
// whose folder names the service client itself resolves and identifies over
// the same link: a folder's edit history, and the identify breaks that only
// the chat GUI asks to be collected.
#include <gtest/gtest.h>

#include <memory>

#include "base/testing/background.h"
#include "libob/errors/general_errors.h"
#include "libtarn/daemonrpc/testing/daemon_fixture.h"
#include "libtarn/facade/testing/fake_tarn_ops.h"
#include "libtarn/localservice/local_users.h"
#include "libtarn/vevuv/vevuv_client.h"
#include "protocol/oxbeam1/identify.h"
#include "protocol/oxbeam1/notify.h"
#include "protocol/oxbeam1/session.h"
#include "protocol/oxbeam1/tarn.h"
#include "protocol/oxbeam1/tlf_keys.h"

namespace libtarn {
namespace {

using base::testing::kCtx;
// The full name under which the fake service counts and keeps the edit lists it receives.
const std::string kEditList = "oxbeam.1.tarn.FSEditList";

// "u1" and "u2", also as "u1@github" and so on.
oxbeam1::UserOrTeamLite userNamed(const std::string& assertion) {
  // Without an '@', find gives npos and substr keeps the whole string, so "u1" and "u1@github"
  // both give "u1".
  const std::string name = assertion.substr(0, assertion.find('@'));
  // Any name other than "u1" gets the second user ID, so a third user would need a change here.
  return {.Id = oxbeam1::MakeTestUID(name == "u1" ? 1 : 2).AsUserOrTeam(), .Name = name};
}

class FolderRequestsTest : public testing::DaemonTest {
 protected:
  // The handlers are in place before Start, so that requests made from the moment of connecting
  // find an answer. The config gets the daemon before the VEVUV client is made from it.
  FolderRequestsTest() {
    service_.Serve<oxbeam1::Resolve3Arg>("identify", "Resolve3", [](const auto& a) {
      // The one name that does not resolve, used for the path on which a request fails.
      if (a.Assertion == "nobody") return base::Result<oxbeam1::UserOrTeamLite>(libob::NotFoundError());
      return base::Result<oxbeam1::UserOrTeamLite>(userNamed(a.Assertion));
    });
    // Every user identified has broken a tracking statement.
    service_.Serve<oxbeam1::IdentifyLiteArg>("identify", "identifyLite", [](const auto& a) {
      // An empty set of breaks is enough to count as one: the chat GUI case below expects a single
      // break from it.
      return base::Result<oxbeam1::IdentifyLiteRes>(
          oxbeam1::IdentifyLiteRes{.Ul = userNamed(a.Assertion), .TrackBreaks = oxbeam1::IdentifyTrackBreaks{}});
    });
    // Accepts the list and does nothing with it; the tests read the argument that the fake service
    // kept.
    service_.Serve<oxbeam1::FSEditListArg>("tarn", "FSEditList", [](const auto&) { return base::Error(); });
    service_.Serve<oxbeam1::CurrentSessionArg>("session", "currentSession", [](const auto&) {
      return base::Result<oxbeam1::Session>(
          oxbeam1::Session{.Uid = oxbeam1::MakeTestUID(1), .Username = "u1",
                           .DeviceSubkeyKid = MakeLocalUserCryptPublicKeyOrBust("u1").KID(),
                           .DeviceSibkeyKid = MakeLocalUserVerifyingKeyOrBust("u1").KID()});
    });
    Start();
    config_->SetTARNOps(ops_);
    config_->SetOxbeamService(daemon_);
    config_->SetVEVUV(NewVEVUVClient(*config_));
  }
  // Undoes the setup in reverse order, so the config lets go of the VEVUV client before the daemon
  // that client works with.
  ~FolderRequestsTest() override {
    config_->SetVEVUV(nullptr);
    config_->SetOxbeamService(nullptr);
    config_->SetTARNOps(nullptr);
  }

  // Plays the service's side, asking over the link that this program serves. The error covers only
  // the request itself: the list comes back later as a separate FSEditList call, matched by
  // RequestID.
  base::Error RequestEdits(const std::string& folder, bool isPrivate, int id) {
    return oxbeam1::NotifyFSRequestClient(service_.Program())
        .FSEditListRequest(kCtx, {.Folder = {.Name = folder, .Private = isPrivate}, .RequestID = id});
  }

  std::shared_ptr<testing::FakeTARNOps> ops_ = std::make_shared<testing::FakeTARNOps>();
};

TEST_F(FolderRequestsTest, TheEditListCarriesTheCreatedAndModifiedFilesAndSkipsOtherEdits) {
  const oxbeam1::UID writer = oxbeam1::MakeTestUID(1);
  // The odd 123 milliseconds show that the time is sent in milliseconds and not rounded to
  // seconds.
  const base::Time created = base::Time::FromUnixMilli(1'600'000'000'123);
  // The value 7 matches no known type and stands between two good edits, so skipping it must not
  // end the list. The last edit has no time, which must arrive as 0.
  ops_->editHistory[writer] = {
      TlfEdit{.Filepath = "u1/a", .Type = TlfEditNotificationType::FileCreated, .LocalTime = created},
      TlfEdit{.Filepath = "u1/odd", .Type = static_cast<TlfEditNotificationType>(7)},
      TlfEdit{.Filepath = "u1/b", .Type = TlfEditNotificationType::FileModified},
  };
  ASSERT_FALSE(RequestEdits("u1", true, 3));
  // The request can return before the list is sent, so the test waits for the call to arrive
  // before reading it.
  ASSERT_TRUE(service_.WaitForCount(kEditList, 1));
  const oxbeam1::FSEditListArg sent = service_.ArgOf<oxbeam1::FSEditListArg>(kEditList);
  EXPECT_EQ(sent.RequestID, 3);
  // Two of the three edits remain, and the fatal check also keeps the loop below within the bounds
  // of want.
  ASSERT_EQ(sent.Edits.size(), 2u);
  struct Want {
    std::string file;
    oxbeam1::FSNotificationType type;
    int64_t localTime;
  };
  const Want want[] = {{"u1/a", oxbeam1::FSNotificationType::FILE_CREATED, 1'600'000'000'123},
                       {"u1/b", oxbeam1::FSNotificationType::FILE_MODIFIED, 0}};
  for (size_t i = 0; i < sent.Edits.size(); ++i) {
    const oxbeam1::FSNotification& n = sent.Edits[i];
    EXPECT_EQ(n.Filename, want[i].file);
    EXPECT_EQ(n.NotificationType, want[i].type) << n.Filename;
    EXPECT_EQ(n.LocalTime, want[i].localTime) << n.Filename;
    EXPECT_EQ(n.StatusCode, oxbeam1::FSStatusCode::FINISH) << n.Filename;
    EXPECT_EQ(n.WriterUid, writer) << n.Filename;
  }
  EXPECT_TRUE(sink().Contains("Bad notification type in edit history: 7"));
  EXPECT_TRUE(sink().Contains("Edit list request for u1 (public: false)"));
  EXPECT_EQ(ops_->Root("u1")->fb.Tlf.Type(), tlf::Type::Private);
}

TEST_F(FolderRequestsTest, AFailedEditListSendsNothingAndAPublicFolderIsAskedAsPublic) {
  // Succeeds although the name cannot be resolved: the failure is not returned to the one who
  // asked.
  ASSERT_FALSE(RequestEdits("nobody", true, 4));
  ASSERT_FALSE(RequestEdits("u2", false, 5));
  ASSERT_TRUE(service_.WaitForCount(kEditList, 1));
  // One list for two requests, and its ID is that of u2's, so the request for "nobody" sent none.
  EXPECT_EQ(service_.ArgOf<oxbeam1::FSEditListArg>(kEditList).RequestID, 5);
  EXPECT_TRUE(sink().Contains("Edit list request for u2 (public: true)"));
  // Waited for, so the check does not depend on which of the two requests was worked on first.
  EXPECT_TRUE(sink().WaitFor("Edit list request for nobody (public: false)", 1));
  EXPECT_EQ(ops_->Root("u2")->fb.Tlf.Type(), tlf::Type::Public);
}

TEST_F(FolderRequestsTest, OnlyTheChatGUIGetsTheIdentifyBreaksOfTheFoldersUsers) {
  struct Case {
    oxbeam1::TLFIdentifyBehavior behavior;
    size_t breaks;
  };
  // All three behaviors meet the same broken user, so the count of breaks can differ only by who
  // is asking.
  const Case cases[] = {
      {oxbeam1::TLFIdentifyBehavior::CHAT_GUI, 1},
      {oxbeam1::TLFIdentifyBehavior::CHAT_CLI, 0},
      {oxbeam1::TLFIdentifyBehavior::DEFAULT_TARN, 0},
  };
  for (const Case& c : cases) {
    // A name that is not canonical identifies its users as it resolves.
    const oxbeam1::TLFQuery query{.TlfName = "u1@github", .IdentifyBehavior = c.behavior};
    // The same query goes to the private and to the public call, as both must follow the behavior
    // in the same way.
    base::Result<oxbeam1::GetTLFCryptKeysRes> keys = CallProgram<oxbeam1::GetTLFCryptKeysRes>(
        "oxbeam.1.tlfKeys.getTLFCryptKeys", oxbeam1::GetTLFCryptKeysArg{.Query = query});
    base::Result<oxbeam1::CanonicalTLFNameAndIDWithBreaks> pub =
        CallProgram<oxbeam1::CanonicalTLFNameAndIDWithBreaks>("oxbeam.1.tlfKeys.getPublicCanonicalTLFNameAndID",
                                                              oxbeam1::GetPublicCanonicalTLFNameAndIDArg{.Query = query});
    ASSERT_TRUE(keys.ok()) << static_cast<int>(c.behavior) << ": " << keys.error().Message();
    ASSERT_TRUE(pub.ok()) << static_cast<int>(c.behavior) << ": " << pub.error().Message();
    // Points at the breaks inside both results so that one set of checks covers them. The size is
    // checked fatally before element 0 is read.
    for (const oxbeam1::TLFBreak* got : {&keys->NameIDBreaks.Breaks, &pub->Breaks}) {
      ASSERT_EQ(got->Breaks.size(), c.breaks) << static_cast<int>(c.behavior);
      if (c.breaks > 0) {
        EXPECT_EQ(got->Breaks[0].User.Username, "u1") << static_cast<int>(c.behavior);
      }
    }
    // The canonical name has lost the "@github" that the query carried.
    EXPECT_EQ(keys->NameIDBreaks.CanonicalName, "u1");
    EXPECT_EQ(pub->CanonicalName, "u1");
  }
}

}  // namespace
}  // namespace libtarn
