/*
 * Checks who pays for a folder's blocks, with fakes for the session, the root team lookup and the
 * handle. Each table row sets the folder type, its first writer and the errors the fakes return,
 * then states the ID charged or the error text. The root lookup fake also records its calls, so a
 * row can show that a lookup was not made.
 */
#include "libtarn/vevuv/charged_to.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace libtarn {
namespace {

// The last two digits give the kind of ID: 19 is a user, 24 a team and 25 a subteam. The root ends
// in 24 and differs from kTeam, so a charge to the wrong team shows up.
const std::string kUser = "0123456789abcdef0123456789abcd19";
const std::string kTeam = "0123456789abcdef0123456789abcd24";
const std::string kSubteam = "0123456789abcdef0123456789abcd25";
const std::string kRoot = "fedcba9876543210fedcba9876543224";

class Sessions : public CurrentSessionGetter {
 public:
  base::Result<SessionInfo> GetCurrentSession(const base::Context&) override {
    // An empty error converts to false, so by default the fake succeeds.
    if (err) return err;
    SessionInfo s;
    s.UID = oxbeam1::UID(kUser);
    return s;
  }
  base::Error err;
};

class Roots : public teamRootIDGetter {
 public:
  base::Result<oxbeam1::TeamID> GetTeamRootID(const base::Context&, const oxbeam1::TeamID& tid) override {
    // Recorded before the error check, so a failed lookup counts as asked too.
    asked.push_back(tid.String());
    if (err) return err;
    return oxbeam1::TeamID(kRoot);
  }
  base::Error err;
  std::vector<std::string> asked;
};

// Answers with whatever type and writer it is given, even pairs a real folder would not have, such
// as a team folder written by a user.
class Handle : public TlfHandleView {
 public:
  Handle(tlf::Type type, std::string writer) : type_(type), writer_(std::move(writer)) {}
  std::string GetCanonicalName() const override { return "n"; }
  std::string GetCanonicalPath() const override { return "/oxbeam/x/n"; }
  tlf::Type Type() const override { return type_; }
  oxbeam1::UserOrTeamID FirstResolvedWriter() const override { return oxbeam1::UserOrTeamID(writer_); }

 private:
  tlf::Type type_;
  std::string writer_;
};

TEST(ChargedToForTLFTest, Table) {
  struct Case {
    const char* name;
    tlf::Type type;
    std::string writer;
    base::Error session_err;
    base::Error root_err;
    std::string want;   // when no error
    std::string error;  // empty for none
    bool asks_root;
  };
  const base::Error no_session = base::NewError("no session");
  const base::Error no_root = base::NewError("no root");
  // Some rows prove what is not consulted. The team folder row has a failing session and still
  // succeeds, so the session is never asked; the public row has a team as writer and still charges
  // the user.
  const Case cases[] = {
      {"private folder", tlf::Type::Private, kUser, {}, {}, kUser, "", false},
      {"public folder", tlf::Type::Public, kTeam, {}, {}, kUser, "", false},
      {"logged out", tlf::Type::Private, kUser, no_session, {}, "", "no session", false},
      {"team folder", tlf::Type::SingleTeam, kTeam, no_session, {}, kTeam, "", false},
      {"subteam folder charges its root team", tlf::Type::SingleTeam, kSubteam, {}, {}, kRoot, "", true},
      {"failed root lookup", tlf::Type::SingleTeam, kSubteam, {}, no_root, "", "no root", true},
      {"a team folder whose writer is a user", tlf::Type::SingleTeam, kUser, {}, {}, "",
       "ID is not a team ID (" + kUser + ")", false},
  };
  for (const Case& c : cases) {
    // The fakes are new for each row, so no error or recorded lookup carries over.
    Sessions sessions;
    sessions.err = c.session_err;
    Roots roots;
    roots.err = c.root_err;
    base::Result<oxbeam1::UserOrTeamID> got =
        chargedToForTLF(base::Context::Background(), sessions, roots, Handle(c.type, c.writer));
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
      EXPECT_EQ(got->String(), c.want) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Message(), c.error) << c.name;
    }
    // Compares the whole list, so a repeated lookup or one for another team fails as well as a
    // missing one.
    EXPECT_EQ(roots.asked, c.asks_root ? std::vector<std::string>{kSubteam} : std::vector<std::string>{}) << c.name;
  }
}

}  // namespace
}  // namespace libtarn
