/*
 * Checks the inverse of each invertible kind by its printed form, then the two ways inversion can
 * fail. Moved builds an op as it looks after a finished change, with references and local facts
 * filled in, so the table test can show that none of these reach the inverse. The pointers P1 to
 * P5 serve as distinct block pointers.
 */
#include "libtarn/ops/invert.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "libtarn/data/testing/values.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/gc_op.h"
#include "libtarn/ops/rekey_op.h"
#include "libtarn/ops/rename_op.h"
#include "libtarn/ops/resolution_op.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/ops/set_attr_op.h"
#include "libtarn/ops/sync_op.h"

namespace libtarn {
namespace {

using libtarn::testing::PointerTo;

const BlockPointer kZero;
using testing::P1, testing::P2, testing::P3, testing::P4, testing::P5;

std::string S(const BlockPointer& p) { return p.String(); }

// The op as it left things: every own field updated from `from` to `to`.
template <typename Kind>
OpPtr Moved(base::Result<std::shared_ptr<Kind>> made, std::initializer_list<std::pair<BlockPointer, BlockPointer>> moves) {
  // The construction must have succeeded, as the result is dereferenced without a check.
  OpPtr o = *made;
  // Order matters: pairs that match no field of the op are appended in the order given here.
  for (const auto& [from, to] : moves) o->AddUpdate(from, to);
  // The reference lists and the local facts below are filled only so that the checks for their
  // absence mean something.
  o->AddRefBlock(P5);
  o->AddUnrefBlock(P5);
  o->setWriterInfo(writerInfo{oxbeam1::UID("u"), {}, tarnmd::Revision{3}});
  path final;
  final.nodes.push_back(pathNode{P1, "root"});
  o->setFinalPath(final);
  o->setLocalTimestamp(base::Time::FromUnix(1, 0));
  return o;
}

TEST(InvertTest, EveryKindAndItsInverse) {
  // The writes are added before the op is moved into the table. The truncate to 2 prints as
  // {off=2, len=0}.
  auto sync = newSyncOp(P1);
  (*sync)->addWrite(4, 6);
  (*sync)->addTruncate(2);
  // There is no factory for this kind, so the op is made directly and wrapped in a Result to fit
  // Moved.
  auto gc = std::make_shared<GCOp>();
  gc->LatestRev = tarnmd::Revision{42};
  // Each case holds a label, the op and the inverse's full text. In the case with three updates,
  // only P1 -> P2 matches Dir; P3 -> P4 and P4 -> P5 go to the list, and come back as P4 -> P3 and
  // P5 -> P4 in the same order.
  const struct {
    std::string name;
    OpPtr o;
    std::string inverse;
  } cases[] = {
      {"create becomes rm",
       Moved(newCreateOp("a", P1, EntryType::Exec), {{P1, P2}}),
       "rm a\nDir: " + S(P2) + " -> " + S(P1) + "\n"},
      {"rm of a directory becomes the create of a file",
       Moved(newRmOp("d", P1), {{P1, P2}}),
       "create d (FILE)\nDir: " + S(P2) + " -> " + S(P1) + "\n"},
      {"rename between directories goes back",
       Moved(newRenameOp("x", P1, "y", P3, P5, EntryType::Dir), {{P1, P2}, {P3, P4}}),
       "rename y -> x (DIR)\nOldDir: " + S(P4) + " -> " + S(P3) + "\nNewDir: " + S(P2) + " -> " + S(P1) +
           "\nRenamed: " + S(P5) + "\n"},
      {"rename in one directory stays in it",
       Moved(newRenameOp("x", P1, "y", P1, P5, EntryType::File), {{P1, P2}}),
       "rename y -> x (FILE)\nOldDir: " + S(P2) + " -> " + S(P1) + "\nNewDir: same as above\nRenamed: " + S(P5) +
           "\n"},
      {"sync keeps its writes",
       Moved(std::move(sync), {{P1, P2}}),
       "sync [{off=4, len=6}, {off=2, len=0}]\nFile: " + S(P2) + " -> " + S(P1) + "\n"},
      {"setAttr", Moved(newSetAttrOp("f", P1, attrChange::Mtime, P3), {{P1, P2}}),
       "setAttr f (mtime)\nDir: " + S(P2) + " -> " + S(P1) + "\nFile: " + S(P3) + "\n"},
      {"other updates are reversed and appended in order",
       Moved(newCreateOp("a", P1, EntryType::File), {{P3, P4}, {P1, P2}, {P4, P5}}),
       "rm a\nDir: " + S(P2) + " -> " + S(P1) + "\nUpdate[0]: " + S(P4) + " -> " + S(P3) + "\nUpdate[1]: " + S(P5) +
           " -> " + S(P4) + "\n"},
      {"gc keeps its revision only",
       Moved(base::Result<std::shared_ptr<GCOp>>(gc), {{P1, P2}}),
       "gc 42\nUpdate[0]: " + S(P2) + " -> " + S(P1) + "\n"},
      {"resolution",
       Moved(base::Result<std::shared_ptr<resolutionOp>>(std::make_shared<resolutionOp>()), {{P1, P2}}),
       "resolution\nUpdate[0]: " + S(P2) + " -> " + S(P1) + "\n"},
  };
  for (const auto& c : cases) {
    base::Result<OpPtr> inverse = invertOpForLocalNotifications(*c.o);
    ASSERT_TRUE(inverse.ok()) << c.name << ": " << inverse.error().Message();
    // Comparing the whole text also catches an extra update or a reference line that should not be
    // there.
    EXPECT_EQ((*inverse)->StringWithRefs(0), c.inverse) << c.name;
    // Writer, path and timestamp were set on the original, so default values here show that the
    // inverse starts fresh.
    EXPECT_EQ((*inverse)->getWriterInfo(), writerInfo{}) << c.name;
    EXPECT_TRUE((*inverse)->getFinalPath().nodes.empty()) << c.name;
    EXPECT_EQ((*inverse)->getLocalTimestamp(), base::Time{}) << c.name;
    EXPECT_TRUE((*inverse)->Refs().empty() && (*inverse)->Unrefs().empty()) << c.name;
  }
}

TEST(InvertTest, AZeroNewPointerFailsTheConstructor) {
  // The sync and the create get no update, so their new pointers stay zero and the inverse's
  // constructor refuses them.
  auto sync = newSyncOp(P1);
  auto create = newCreateOp("a", P1, EntryType::File);
  // Only the old directory is updated below. NewDir still holds P2 as its old pointer, so it is
  // not taken for a rename in one directory, and its zero new pointer causes the error.
  auto rename = newRenameOp("x", P1, "y", P2, P3, EntryType::File);
  (*rename)->AddUpdate(P1, P4);
  for (const OpPtr& o : {OpPtr(*sync), OpPtr(*create), OpPtr(*rename)}) {
    base::Result<OpPtr> inverse = invertOpForLocalNotifications(*o);
    ASSERT_FALSE(inverse.ok()) << o->String();
    EXPECT_EQ(inverse.error().Message(), "setUnref called with nil ptr") << o->String();
  }
}

TEST(InvertDeathTest, ARekeyHasNoInverse) {
  // The fatal stop ends a child process, whose error output must match this text.
  EXPECT_DEATH((void)invertOpForLocalNotifications(rekeyOp()), "Unrecognized operation: rekey");
}

}  // namespace
}  // namespace libtarn
