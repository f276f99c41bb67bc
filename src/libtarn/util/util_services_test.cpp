#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libtarn/errors/errors.h"
#include "libtarn/util/charged_to.h"
#include "libtarn/util/data_version.h"
#include "libtarn/util/trace_logger.h"
#include "logger/test_logger.h"
#include "logger/testing/recording_sink.h"

namespace libtarn {
namespace {

class Versioner : public dataVersioner {
 public:
  explicit Versioner(DataVer v) : v_(v) {}
  DataVer DataVersion() const override { return v_; }

 private:
  DataVer v_;
};

TEST(CheckDataVersionTest, Table) {
  path p;
  p.nodes = {pathNode{BlockPointer{}, "root"}};
  Versioner three(3);
  struct Case {
    const dataVersioner* versioner;
    DataVer ver;
    std::string error;  // empty for none
  };
  const Case cases[] = {
      {nullptr, 0, "Invalid data version 0"},
      {nullptr, -1, "Invalid data version -1"},
      {nullptr, 1, ""},
      {nullptr, 99, ""},
      {&three, 3, ""},
      {&three, 1, ""},
      {&three, 4, "The data at path root is of a version (4) that we can't read (in folder "
                  "00000000000000000000000000000000)"},
      {&three, 0, "Invalid data version 0"},
  };
  for (const Case& c : cases) {
    BlockPointer ptr;
    ptr.DataVer = c.ver;
    base::Error err = checkDataVersion(c.versioner, p, ptr);
    EXPECT_EQ(err.Message(), c.error) << c.ver;
  }
  BlockPointer four;
  four.DataVer = 4;
  EXPECT_TRUE(base::isType<NewDataVersionError>(checkDataVersion(&three, p, four)));
  EXPECT_TRUE(base::isType<InvalidDataVersionError>(checkDataVersion(&three, p, BlockPointer{})));
}

const std::string kUser = "0123456789abcdef0123456789abcd19";
const std::string kTeam = "0123456789abcdef0123456789abcd24";
const std::string kSubteam = "0123456789abcdef0123456789abcd25";
const std::string kRoot = "fedcba9876543210fedcba9876543224";

class Sessions : public CurrentSessionGetter {
 public:
  base::Result<SessionInfo> GetCurrentSession(const base::Context&) override {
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
    asked.push_back(tid.String());
    if (err) return err;
    return oxbeam1::TeamID(kRoot);
  }
  base::Error err;
  std::vector<std::string> asked;
};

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
    EXPECT_EQ(roots.asked, c.asks_root ? std::vector<std::string>{kSubteam} : std::vector<std::string>{}) << c.name;
  }
}


TEST(TraceLoggerTest, LazyTraceGoesToTheRequestTraceOnly) {
  auto sink = std::make_shared<logger::testing::RecordingSink>();
  traceLogger log(std::make_shared<logger::TestLogger>(sink));
  log.LazyTrace(base::Context::Background(), "nothing %d", 1);
  auto trace = metricsutil::NewRequestTrace("f", "t");
  base::Context ctx = metricsutil::NewContextWithTrace(base::Context::Background(), trace);
  log.LazyTrace(ctx, "read %d bytes of %s", 12, std::string("a"));
  traceLogger deferLog = log.CloneWithAddedDepth(1);
  deferLog.LazyTrace(ctx, "Done: %+v", base::Error());
  EXPECT_EQ(trace->Events(), (std::vector<std::string>{"read 12 bytes of a", "Done: <nil>"}));
  EXPECT_TRUE(sink->Lines().empty());
}

}  // namespace
}  // namespace libtarn
