// The unions of the local service's protocols: validating discriminator reads
// and case accessors.
#include <gtest/gtest.h>

#include "protocol/oxbeam1/oxbeam1.h"

namespace oxbeam1 {
namespace {

TEST(PathUnionTest, DiscriminatorAndCases) {
  Path tarn{.PathType__ = PathType::TARN, .Tarn__ = "/private/alice/x"};
  EXPECT_EQ(*tarn.PathType(), PathType::TARN);
  EXPECT_EQ(tarn.Tarn(), "/private/alice/x");

  // The case is chosen but its member is absent. The discriminator read then returns an error
  // together with a zero value, while the accessor gives an empty string instead of stopping.
  Path missing{.PathType__ = PathType::TARN};
  base::Result<PathType> t = missing.PathType();
  EXPECT_EQ(t.error().Message(), "unexpected nil value for Tarn__");
  EXPECT_EQ(static_cast<int>(*t), 0);
  EXPECT_EQ(missing.Tarn(), "");

  Path local{.PathType__ = PathType::LOCAL};
  EXPECT_EQ(local.PathType().error().Message(), "unexpected nil value for Local__");

  // No case exists for 7, so no member can be missing: the read succeeds and passes the number
  // through.
  Path unknown{.PathType__ = static_cast<PathType>(7)};
  t = unknown.PathType();
  EXPECT_TRUE(t.ok());
  EXPECT_EQ(static_cast<int>(*t), 7);
}

TEST(PathUnionDeathTest, WrongCaseStops) {
  Path unknown{.PathType__ = static_cast<PathType>(7)};
  // Asking for a case other than the selected one ends the process, unlike a missing member.
  // EXPECT_DEATH runs each access in a child process.
  EXPECT_DEATH((void)unknown.Local(), "wrong case accessed");
  EXPECT_DEATH((void)unknown.Tarn(), "wrong case accessed");
  Path local{.PathType__ = PathType::LOCAL, .Local__ = "C:\\x"};
  EXPECT_DEATH((void)local.Tarn(), "wrong case accessed");
}

TEST(OpDescriptionUnionTest, MissingMemberPerCase) {
  // Indexed by the numeric value of AsyncOps, so the order must follow the enum: op 2 expects
  // "Read__".
  const char* names[] = {"List__", "ListRecursive__", "Read__", "Write__", "Copy__", "Move__", "Remove__"};
  for (int op = 0; op < 7; ++op) {
    OpDescription d{.AsyncOp__ = static_cast<AsyncOps>(op)};
    base::Result<AsyncOps> got = d.AsyncOp();
    EXPECT_EQ(got.error().Message(), std::string("unexpected nil value for ") + names[op]);
    EXPECT_EQ(static_cast<int>(*got), 0);
  }
  // Validation stops at the outer union: Src selects LOCAL without a Local__, yet AsyncOp()
  // succeeds because Copy__ is present.
  OpDescription copy{.AsyncOp__ = AsyncOps::COPY, .Copy__ = CopyArgs{.Src = {.PathType__ = PathType::LOCAL}}};
  EXPECT_EQ(*copy.AsyncOp(), AsyncOps::COPY);
  EXPECT_EQ(copy.Copy().Src.PathType__, PathType::LOCAL);
  OpDescription list{.AsyncOp__ = AsyncOps::LIST_RECURSIVE, .ListRecursive__ = ListArgs{}};
  EXPECT_TRUE(list.AsyncOp().ok());
  EXPECT_EQ(list.ListRecursive(), ListArgs{});
}

TEST(OpenFlagsTest, OnlySingleFlagsHaveNames) {
  EXPECT_EQ(String(OpenFlags::READ), "READ");
  EXPECT_EQ(String(static_cast<OpenFlags>(0)), "READ");
  // 24 is 16 + 8, two bits at once, and a combination has no name, so the text is empty.
  EXPECT_EQ(String(static_cast<OpenFlags>(24)), "");
  EXPECT_EQ(String(OpenFlags::APPEND), "APPEND");
}

TEST(TeamInviteUnionTest, CasesWithoutValue) {
  // EMAIL carries no value, so its discriminator read succeeds with no member set; SBS needs Sbs__
  // and reports it.
  TeamInviteType email{.C__ = TeamInviteCategory::EMAIL};
  EXPECT_EQ(*email.C(), TeamInviteCategory::EMAIL);
  TeamInviteType sbs{.C__ = TeamInviteCategory::SBS};
  EXPECT_EQ(sbs.C().error().Message(), "unexpected nil value for Sbs__");
  EXPECT_EQ(sbs.Sbs(), "");
}

}  // namespace
}  // namespace oxbeam1
