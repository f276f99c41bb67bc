// What each op kind does with pointers: where updates land, what is valid,
// how big and how printed an op is, and what a copy shares.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "libtarn/data/testing/values.h"
#include "libtarn/ops/block_changes.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/gc_op.h"
#include "libtarn/ops/register_ops.h"
#include "libtarn/ops/rekey_op.h"
#include "libtarn/ops/rename_op.h"
#include "libtarn/ops/resolution_op.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/ops/set_attr_op.h"
#include "libtarn/ops/sync_op.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

using libtarn::testing::PointerTo;

// The zero pointer. As the new side of an update it means that the field has not been given its
// new pointer yet.
const BlockPointer kNoPointer;
using testing::P1, testing::P2, testing::P3, testing::P4, testing::P5;

// Unwraps a constructor's result for tests that expect success. A failure is recorded without
// ending the test, and a default op of the kind is returned so that callers never dereference
// null.
template <typename Kind>
std::shared_ptr<Kind> Must(base::Result<std::shared_ptr<Kind>> made) {
  if (!made.ok()) ADD_FAILURE() << made.error().Message();
  return made.ok() ? *made : std::make_shared<Kind>();
}

OpPtr CreateIn(const BlockPointer& dir) { return Must(newCreateOp("a", dir, EntryType::File)); }
OpPtr RmIn(const BlockPointer& dir) { return Must(newRmOp("a", dir)); }
// The two directories are the pointers a test varies; P4 is the moved entry itself, which the op
// keeps as a plain pointer and not as an update.
OpPtr RenameBetween(const BlockPointer& from, const BlockPointer& to) {
  return Must(newRenameOp("a", from, "b", to, P4, EntryType::File));
}
OpPtr SyncOf(const BlockPointer& file) { return Must(newSyncOp(file)); }
OpPtr SetAttrIn(const BlockPointer& dir, const BlockPointer& file) {
  return Must(newSetAttrOp("a", dir, attrChange::Mtime, file));
}
// These three kinds have no pointer field of their own, so each update they get goes to the shared
// list. Being plain functions, they can stand in a table of factories beside the lambdas.
OpPtr Resolution() { return std::make_shared<resolutionOp>(); }
OpPtr Rekey() { return std::make_shared<rekeyOp>(); }
OpPtr NewGC() { return std::make_shared<GCOp>(); }

// Builds an update without the checks of makeBlockUpdate, so that expected values may have a zero
// pointer on either side.
blockUpdate U(const BlockPointer& from, const BlockPointer& to) { return blockUpdate{from, to}; }

// allUpdates after one AddUpdate shows where it landed: in an own field (the
// field's new pointer is set) or at the end of the list of updates.
TEST(OpKindsTest, WhereAnUpdateLands) {
  // Expected lists hold the shared updates first and the kind's own fields last, with a rename
  // giving NewDir before OldDir. For a rename from P1 to P2, the update P1 to P3 yields {P2 to
  // zero, P1 to P3}: OldDir took it, and NewDir still waits. Within one directory NewDir stays
  // zero and is left out of the list.
  const struct {
    std::string name;
    std::function<OpPtr()> make;
    BlockPointer from, to;
    std::vector<blockUpdate> all;
  } cases[] = {
      {"create: its directory", [] { return CreateIn(P1); }, P1, P2, {U(P1, P2)}},
      {"create: another pointer", [] { return CreateIn(P1); }, P3, P2, {U(P3, P2), U(P1, kNoPointer)}},
      {"rm: its directory", [] { return RmIn(P1); }, P1, P2, {U(P1, P2)}},
      {"rm: another pointer", [] { return RmIn(P1); }, P3, P2, {U(P3, P2), U(P1, kNoPointer)}},
      {"rm: another pointer to zero, unchecked", [] { return RmIn(P1); }, P3, kNoPointer, {U(P3, kNoPointer), U(P1, kNoPointer)}},
      {"rename: the old directory", [] { return RenameBetween(P1, P2); }, P1, P3, {U(P2, kNoPointer), U(P1, P3)}},
      {"rename: the new directory", [] { return RenameBetween(P1, P2); }, P2, P3, {U(P2, P3), U(P1, kNoPointer)}},
      {"rename: another pointer",
       [] { return RenameBetween(P1, P2); },
       P3,
       P4,
       {U(P3, P4), U(P2, kNoPointer), U(P1, kNoPointer)}},
      {"rename in one directory: the directory", [] { return RenameBetween(P1, P1); }, P1, P3, {U(P1, P3)}},
      {"rename in one directory: the zero pointer never reaches NewDir",
       [] { return RenameBetween(P1, P1); },
       kNoPointer,
       P3,
       {U(kNoPointer, P3), U(P1, kNoPointer)}},
      {"sync: its file", [] { return SyncOf(P1); }, P1, P2, {U(P1, P2)}},
      {"sync: another pointer", [] { return SyncOf(P1); }, P3, P2, {U(P3, P2), U(P1, kNoPointer)}},
      {"setAttr: its directory", [] { return SetAttrIn(P1, P2); }, P1, P3, {U(P1, P3)}},
      {"setAttr: its file is never updated", [] { return SetAttrIn(P1, P2); }, P2, P3, {U(P2, P3), U(P1, kNoPointer)}},
      {"resolution", Resolution, P1, P2, {U(P1, P2)}},
      {"rekey", Rekey, P1, P2, {U(P1, P2)}},
      {"gc", NewGC, P1, P2, {U(P1, P2)}},
  };
  for (const auto& c : cases) {
    // AddUpdate changes the op, so the table holds factories and each case starts from a fresh
    // one.
    OpPtr o = c.make();
    o->AddUpdate(c.from, c.to);
    EXPECT_EQ(o->allUpdates(), c.all) << c.name;
  }
}

TEST(OpKindsTest, SelfUpdatesFollowTheSameRules) {
  OpPtr create = CreateIn(P1);
  create->AddSelfUpdate(P1);
  create->AddSelfUpdate(P2);
  // P1 is the create's directory, so the first call fills Dir. P2 goes to the shared list, which
  // is why it comes first here although it was added second.
  EXPECT_EQ(create->allUpdates(), (std::vector<blockUpdate>{U(P2, P2), U(P1, P1)}));
  OpPtr gc = NewGC();
  gc->AddSelfUpdate(P1);
  EXPECT_EQ(gc->allUpdates(), (std::vector<blockUpdate>{U(P1, P1)}));
}

// Each update starts from the old pointer of one of the kind's own fields, so it reaches the
// checked setter; a rename is tried once for each directory. The same zero pointer is accepted
// when the update lands in the shared list, as the rm case in the table above shows.
TEST(OpKindsDeathTest, AnOwnFieldRefusesTheZeroPointer) {
  const char* kNilRef = "setRef called with nil ptr";
  EXPECT_DEATH(CreateIn(P1)->AddUpdate(P1, kNoPointer), kNilRef);
  EXPECT_DEATH(RmIn(P1)->AddUpdate(P1, kNoPointer), kNilRef);
  EXPECT_DEATH(RenameBetween(P1, P2)->AddUpdate(P1, kNoPointer), kNilRef);
  EXPECT_DEATH(RenameBetween(P1, P2)->AddUpdate(P2, kNoPointer), kNilRef);
  EXPECT_DEATH(SyncOf(P1)->AddUpdate(P1, kNoPointer), kNilRef);
  EXPECT_DEATH(SetAttrIn(P1, P2)->AddUpdate(P1, kNoPointer), kNilRef);
}

// A default createOp has a zero Dir. Even an update from P1, which cannot match that Dir, is
// refused with a stop instead of being appended to the shared list.
TEST(OpKindsDeathTest, ACreateWithoutDirectoryTakesNoUpdate) {
  // EXPECT_DEATH matches its text as a regular expression, so the parentheses of the message have
  // to be escaped.
  const char* kRootCreate = "AddUpdate called on create op with empty Dir \\(probably create op for root dir\\)";
  EXPECT_DEATH(std::make_shared<createOp>()->AddUpdate(P1, P2), kRootCreate);
  EXPECT_DEATH(std::make_shared<createOp>()->AddSelfUpdate(P1), kRootCreate);
}

// The first pointer of an update is needed at construction, since later updates are matched
// against it. A rename needs both directories, whichever of the two is zero.
TEST(OpKindsTest, ConstructorsRefuseAZeroFirstPointer) {
  const std::string kNilUnref = "setUnref called with nil ptr";
  EXPECT_EQ(newCreateOp("a", kNoPointer, EntryType::File).error().Message(), kNilUnref);
  EXPECT_EQ(newRmOp("a", kNoPointer).error().Message(), kNilUnref);
  EXPECT_EQ(newRenameOp("a", kNoPointer, "b", P1, P2, EntryType::File).error().Message(), kNilUnref);
  EXPECT_EQ(newRenameOp("a", P1, "b", kNoPointer, P2, EntryType::File).error().Message(), kNilUnref);
  EXPECT_EQ(newSyncOp(kNoPointer).error().Message(), kNilUnref);
  EXPECT_EQ(newSetAttrOp("a", kNoPointer, attrChange::Ex, P1).error().Message(), kNilUnref);

  auto between = Must(newRenameOp("a", P1, "b", P2, P3, EntryType::Sym));
  // A constructor sets only the old side. The new side stays zero until AddUpdate supplies it, so
  // a freshly built op with such a field does not pass checkValid.
  EXPECT_EQ(between->OldDir, U(P1, kNoPointer));
  EXPECT_EQ(between->NewDir, U(P2, kNoPointer));
  EXPECT_EQ(between->Renamed, P3);
  EXPECT_EQ(between->RenamedType, EntryType::Sym);
  // A zero NewDir is how a rename within one directory is marked; an update for that directory
  // then goes to OldDir alone.
  EXPECT_TRUE(Must(newRenameOp("a", P1, "b", P1, P3, EntryType::File))->NewDir.IsZero()) << "same directory";
  auto sync = Must(newSyncOp(P1));
  EXPECT_TRUE(sync->Writes.is_null());
  EXPECT_TRUE(sync->Updates.empty());
  auto attr = Must(newSetAttrOp("n", P1, attrChange::Size, P2));
  EXPECT_EQ(attr->Attr, attrChange::Size);
  EXPECT_EQ(attr->File, P2);
}

// An op is valid when its own fields and each shared update have both pointers. The own fields are
// checked first, and the first problem found is the one reported. An empty error text in the table
// stands for a valid op, so the message of a successful check must be empty too.
TEST(OpKindsTest, Validity) {
  auto withUpdates = [](OpPtr o, std::vector<blockUpdate> updates) {
    // Writes the list directly. AddUpdate would send a matching pointer to the kind's own field,
    // and it would stop the program for a create without a directory.
    static_cast<OpCommon&>(*o).Updates = std::move(updates);
    return o;
  };
  // Runs a change on the op and hands the same op back, so that a table entry can be built in one
  // expression. The cases use it to complete a directory, which lets the check go on to the next
  // field or to the shared updates.
  auto setField = [](OpPtr o, std::function<void(op&)> f) {
    f(*o);
    return o;
  };
  // Built without newCreateOp, which refuses a zero directory. With an empty name the op counts as
  // valid whatever its Dir and updates hold; with a name the zero Dir is an error.
  auto named = [](std::string name) {
    auto o = std::make_shared<createOp>();
    o->NewName = std::move(name);
    return OpPtr(o);
  };
  // The update texts are formatted here instead of spelled out, so the cases pin down the error
  // wording and the order of checks but not how a pointer prints.
  const std::string zeroText = base::Format("%v", U(kNoPointer, kNoPointer));
  const std::string halfText = base::Format("%v", U(P1, kNoPointer));
  const struct {
    std::string name;
    OpPtr o;
    std::string error;
  } cases[] = {
      {"a create without a name, all zero", std::make_shared<createOp>(), ""},
      {"a create without a name with bad updates", withUpdates(named(""), {U(kNoPointer, kNoPointer)}), ""},
      {"a create with a zero directory", named("a"), "createOp.Dir=" + zeroText + " got error: nil unref"},
      {"a create with a half directory", CreateIn(P1), "createOp.Dir=" + halfText + " got error: nil ref"},
      {"the directory before the updates",
       withUpdates(CreateIn(P1), {U(kNoPointer, P1)}),
       "createOp.Dir=" + halfText + " got error: nil ref"},
      {"a good create", setField(CreateIn(P1), [](op& o) { o.AddUpdate(P1, P2); }), ""},
      {"the first bad update, counted from 0",
       withUpdates(setField(CreateIn(P1), [](op& o) { o.AddUpdate(P1, P2); }), {U(P1, P2), U(P3, kNoPointer), U(kNoPointer, P1)}),
       base::Format("update[1]=%v got error: nil ref", U(P3, kNoPointer))},
      {"rm", RmIn(P1), "rmOp.Dir=" + halfText + " got error: nil ref"},
      {"rename, old directory", RenameBetween(P1, P2), "renameOp.OldDir=" + halfText + " got error: nil ref"},
      {"rename, new directory",
       setField(RenameBetween(P1, P2), [](op& o) { o.AddUpdate(P1, P3); }),
       base::Format("renameOp.NewDir=%v got error: nil ref", U(P2, kNoPointer))},
      {"rename in one directory", setField(RenameBetween(P1, P1), [](op& o) { o.AddUpdate(P1, P3); }), ""},
      {"sync", SyncOf(P1), "syncOp.File=" + halfText + " got error: nil ref"},
      {"setAttr", SetAttrIn(P1, kNoPointer), "setAttrOp.Dir=" + halfText + " got error: nil ref"},
      {"resolution", withUpdates(Resolution(), {U(kNoPointer, P1)}),
       base::Format("update[0]=%v got error: nil unref", U(kNoPointer, P1))},
      {"rekey", withUpdates(Rekey(), {U(P1, P2)}), ""},
      {"gc", withUpdates(NewGC(), {U(P1, P2), U(P1, kNoPointer)}),
       base::Format("update[1]=%v got error: nil ref", U(P1, kNoPointer))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.o->checkValid().Message(), c.error) << c.name;
  }
}

TEST(OpKindsTest, SizesExceptUpdates) {
  // Three calls make three ranges, with the truncate counting like a write: 3 * 16 = 48. The
  // lengths 10 and 1 play no part in the size.
  auto sync = Must(newSyncOp(P1));
  sync->addWrite(0, 10);
  sync->addTruncate(4);
  sync->addWrite(20, 1);
  auto gc = std::make_shared<GCOp>();
  gc->AddUnrefBlock(P1);
  gc->AddUnrefBlock(P2);
  // A referenced pointer adds nothing to this size: the two unreferenced ones alone give 2 * 48 =
  // 96.
  gc->AddRefBlock(P3);
  const struct {
    std::string name;
    OpPtr o;
    uint64_t size;
  } cases[] = {
      {"create: the name", Must(newCreateOp("abcd", P1, EntryType::File)), 4},
      {"rm: the name", Must(newRmOp("abc", P1)), 3},
      {"rename: twice the new name only", Must(newRenameOp("long old name", P1, "new", P2, P3, EntryType::File)), 6},
      {"sync: 16 per range", sync, 48},
      {"setAttr: the name", Must(newSetAttrOp("ab", P1, attrChange::Ex, P2)), 2},
      {"resolution", Resolution(), 0},
      {"rekey", Rekey(), 0},
      {"gc: 48 per unreferenced pointer", gc, 96},
  };
  for (const auto& c : cases) EXPECT_EQ(c.o->SizeExceptUpdates(), c.size) << c.name;
}

// Checks the estimate for a whole set of changes, which goes beyond SizeExceptUpdates by also
// counting the pointers that the op carries.
TEST(OpKindsTest, BlockChangeEstimatesOfRealKinds) {
  auto sync = Must(newSyncOp(P1));
  sync->addWrite(0, 1);
  sync->addWrite(5, 1);
  for (uint8_t i = 0; i < 3; ++i) sync->AddRefBlock(PointerTo(10 + i));
  sync->AddUnrefBlock(PointerTo(20));
  sync->AddUpdate(PointerTo(30), PointerTo(31));
  sync->AddUpdate(PointerTo(32), PointerTo(33));
  // Two updates went to the shared list and the third is File, still without its new pointer. The
  // count would be 2 had one of them matched File, and the estimate below depends on it.
  ASSERT_EQ(sync->allUpdates().size(), 3u);
  BlockChanges withSync;
  withSync.AddOp(sync);
  // The sum fits 2 ranges * 16 = 32, plus 4 referenced or unreferenced pointers * 48 = 192, plus 3
  // updates of two pointers each * 96 = 288.
  EXPECT_EQ(withSync.SizeEstimate(), 512u);

  auto gc = std::make_shared<GCOp>();
  for (uint8_t i = 0; i < 10; ++i) gc->AddUnrefBlock(PointerTo(40 + i));
  BlockChanges withGC;
  withGC.AddOp(gc);
  // Ten unreferenced pointers give 480 through the op's own SizeExceptUpdates and another 480 as
  // pointers of the op, so each one weighs 96 here.
  EXPECT_EQ(withGC.SizeEstimate(), 960u);
}

TEST(OpKindsTest, AllUpdatesAreNewListsExceptForPointerlessKinds) {
  OpPtr rename = RenameBetween(P1, P2);
  rename->AddUpdate(P3, P4);
  std::vector<blockUpdate> all = rename->allUpdates();
  // Neither directory has P3 as its old pointer, so the update stays in the shared list and both
  // half-filled directories follow it.
  EXPECT_EQ(all, (std::vector<blockUpdate>{U(P3, P4), U(P2, kNoPointer), U(P1, kNoPointer)}));
  all.clear();
  EXPECT_EQ(rename->allUpdates().size(), 3u);
  OpPtr gc = NewGC();
  gc->AddUpdate(P1, P2);
  // A gc has no field of its own to append, so its allUpdates must equal the shared list exactly.
  EXPECT_EQ(gc->allUpdates(), static_cast<const OpCommon&>(*gc).Updates);
}

TEST(OpKindsTest, TextForms) {
  auto created = Must(newCreateOp("a", P1, EntryType::Dir));
  // The renamed mark is set on the op after construction and adds a suffix to the text, behind the
  // entry type.
  auto renamedCreate = Must(newCreateOp("b", P1, EntryType::Sym));
  renamedCreate->renamed = true;
  auto sync = Must(newSyncOp(P1));
  auto writes = Must(newSyncOp(P1));
  writes->addWrite(5, 10);
  // A truncate is kept among the writes as a range of length 0, which is how the sync text below
  // shows it: off=3, len=0.
  writes->addTruncate(3);
  auto gc = std::make_shared<GCOp>();
  gc->LatestRev = tarnmd::Revision{42};
  // The value 7 is none of the named attributes, so the text must fall back to the placeholder for
  // an invalid one.
  auto badAttr = Must(newSetAttrOp("x", P1, attrChange{7}, P2));
  const struct {
    OpPtr o;
    std::string text;
  } cases[] = {
      {created, "create a (DIR)"},
      {renamedCreate, "create b (SYM) (renamed)"},
      {Must(newRmOp("gone", P1)), "rm gone"},
      {Must(newRenameOp("x", P1, "y", P2, P3, EntryType::Exec)), "rename x -> y (EXEC)"},
      {sync, "sync []"},
      {writes, "sync [{off=5, len=10}, {off=3, len=0}]"},
      {Must(newSetAttrOp("f", P1, attrChange::Ex, P2)), "setAttr f (ex)"},
      {Must(newSetAttrOp("f", P1, attrChange::Mtime, P2)), "setAttr f (mtime)"},
      {Must(newSetAttrOp("f", P1, attrChange::Size, P2)), "setAttr f (size)"},
      {badAttr, "setAttr x (<invalid attrChange>)"},
      {Resolution(), "resolution"},
      {Rekey(), "rekey"},
      {gc, "gc 42"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.o->String(), c.text);
    // Formatting an op through its base reference must reach the kind's own String, so that logs
    // and messages show the same text.
    EXPECT_EQ(base::Format("%v", *c.o), c.text);
  }
}

std::string PointerText(const BlockPointer& p) { return p.String(); }

TEST(OpKindsTest, MultiLineTextForms) {
  // Adds one entry to each shared list. The ops passed in own P1 at most, so the update from P3
  // always lands in Updates and prints as Update[0] instead of changing a Dir or File line.
  auto withCommon = [](OpPtr o) {
    o->AddUpdate(P3, P4);
    o->AddRefBlock(P1);
    o->AddUnrefBlock(P2);
    return o;
  };
  // The shared lines are the same for each kind and come after the kind's own, in the order
  // updates, referenced, unreferenced.
  const std::string common =
      "\tUpdate[0]: " + PointerText(P3) + " -> " + PointerText(P4) + "\n\tRef[0]: " + PointerText(P1) + "\n\tUnref[0]: " + PointerText(P2) + "\n";
  auto rename = Must(newRenameOp("x", P1, "y", P2, P3, EntryType::File));
  // Completes OldDir only, so that one printed op shows both a filled directory and one whose new
  // pointer is still zero.
  rename->AddUpdate(P1, P4);
  const struct {
    std::string name;
    OpPtr o;
    std::string text;
  } cases[] = {
      {"create", withCommon(CreateIn(P1)), "create a (FILE)\n\tDir: " + PointerText(P1) + " -> " + PointerText(kNoPointer) + "\n" + common},
      {"rm", withCommon(RmIn(P1)), "rm a\n\tDir: " + PointerText(P1) + " -> " + PointerText(kNoPointer) + "\n" + common},
      {"rename",
       rename,
       "rename x -> y (FILE)\n\tOldDir: " + PointerText(P1) + " -> " + PointerText(P4) + "\n\tNewDir: " + PointerText(P2) + " -> " + PointerText(kNoPointer) +
           "\n\tRenamed: " + PointerText(P3) + "\n"},
      {"rename in one directory",
       Must(newRenameOp("x", P1, "y", P1, P3, EntryType::File)),
       "rename x -> y (FILE)\n\tOldDir: " + PointerText(P1) + " -> " + PointerText(kNoPointer) + "\n\tNewDir: same as above\n\tRenamed: " +
           PointerText(P3) + "\n"},
      {"sync", withCommon(SyncOf(P1)), "sync []\n\tFile: " + PointerText(P1) + " -> " + PointerText(kNoPointer) + "\n" + common},
      {"setAttr",
       SetAttrIn(P1, P2),
       "setAttr a (mtime)\n\tDir: " + PointerText(P1) + " -> " + PointerText(kNoPointer) + "\n\tFile: " + PointerText(P2) + "\n"},
      {"resolution", withCommon(Resolution()), "resolution\n" + common},
      {"rekey", Rekey(), "rekey\n"},
      {"gc", withCommon(NewGC()), "gc 0\n" + common},
  };
  for (const auto& c : cases) EXPECT_EQ(c.o->StringWithRefs(1), c.text) << c.name;

  // The indent counts tabs for the lines below the first; the first line is never indented, and an
  // indent of 0 puts no tabs anywhere.
  std::string twice = "rm a\n\t\tDir: " + PointerText(P1) + " -> " + PointerText(kNoPointer) + "\n";
  EXPECT_EQ(RmIn(P1)->StringWithRefs(2), twice);
  EXPECT_EQ(RmIn(P1)->StringWithRefs(0), "rm a\nDir: " + PointerText(P1) + " -> " + PointerText(kNoPointer) + "\n");
}

// One filled op of every kind, with local facts set.
std::vector<OpPtr> FilledOps() {
  auto create = Must(newCreateOp("c", P1, EntryType::Sym));
  create->renamed = true;
  create->forceCopy = true;
  create->crSymPath = "target";
  auto rm = Must(newRmOp("r", P1));
  rm->dropThis = true;
  auto sync = Must(newSyncOp(P1));
  sync->addWrite(1, 2);
  sync->keepUnmergedTailName = true;
  auto attr = Must(newSetAttrOp("s", P1, attrChange::Size, P2));
  attr->keepUnmergedTailName = true;
  auto gc = std::make_shared<GCOp>();
  gc->LatestRev = tarnmd::Revision{9};
  // The order matters: the copy test picks ops by position, with 0 the create, 1 the rm, 3 the
  // sync and 4 the setAttr, and casts them without a check. Put a new kind at the end or adjust
  // those positions.
  std::vector<OpPtr> ops{create, rm, RenameBetween(P1, P2), sync, attr, Resolution(), Rekey(), gc};
  path final;
  final.nodes.push_back(pathNode{P1, "root"});
  for (OpPtr& o : ops) {
    o->AddRefBlock(P3);
    o->AddUnrefBlock(P4);
    // P3 is the old pointer of no own field in the list above, so each op gets exactly one shared
    // update and keeps its own fields as built.
    o->AddUpdate(P3, P4);
    o->setWriterInfo(writerInfo{oxbeam1::UID("u"), {}, tarnmd::Revision{5}});
    o->setFinalPath(final);
    o->setLocalTimestamp(base::Time::FromUnix(7, 0));
  }
  return ops;
}

base::Bytes Encoded(const OpPtr& o) {
  // One codec serves all calls. The static initializer registers the op kinds exactly once, before
  // the first encode.
  static const std::shared_ptr<tarncodec::Codec> c = [] {
    auto codec = tarncodec::NewCodecMsgpack();
    RegisterOps(*codec);
    return codec;
  }();
  base::Result<base::Bytes> bytes = c->Encode(opsList{o});
  return bytes.ok() ? *bytes : base::Bytes{};
}

// For each kind, the copy must first look the same as its source and then take changes without the
// source noticing. The source is encoded before copying, and those bytes are the reference for
// both steps.
TEST(OpKindsTest, CopiesAreIndependent) {
  for (const OpPtr& o : FilledOps()) {
    const base::Bytes before = Encoded(o);
    OpPtr copy = o->deepCopy();
    ASSERT_EQ(copy->kind(), o->kind()) << o->String();
    EXPECT_EQ(copy->String(), o->String());
    EXPECT_EQ(copy->StringWithRefs(0), o->StringWithRefs(0));
    // A sync is left out of the byte comparison; its text and local facts are still compared, and
    // its source is checked against the same bytes further down.
    if (o->kind() != OpKind::Sync) {
      EXPECT_EQ(Encoded(copy), before) << o->String();
    }
    EXPECT_EQ(copy->getWriterInfo(), o->getWriterInfo());
    EXPECT_EQ(copy->getFinalPath(), o->getFinalPath());
    EXPECT_EQ(copy->getLocalTimestamp(), o->getLocalTimestamp());

    copy->AddRefBlock(P1);
    copy->AddUnrefBlock(P1);
    // In the rename, P2 is the old pointer of NewDir, so this changes one of its own fields. In
    // the other kinds it extends the shared list, so both places are tested for sharing.
    copy->AddUpdate(P2, P1);
    copy->DelRefBlock(P3);
    path longer = copy->getFinalPath().ChildPath("x", P2);
    copy->setFinalPath(longer);
    // The kind has to be tested before the cast, since static_cast does not check it. The extra
    // write shows whether the copy shares its write ranges with the original.
    if (copy->kind() == OpKind::Sync) static_cast<syncOp&>(*copy).addWrite(9, 9);
    EXPECT_EQ(Encoded(o), before) << o->String() << ": the original is untouched";
    // The final path is a local fact and not one of the shared wire fields, so the encoded bytes
    // say nothing about it and its single node is checked apart.
    EXPECT_EQ(o->getFinalPath().nodes.size(), 1u);
  }
  // A fresh set, as the flags and the symlink path belong to single kinds and cannot be read
  // through the base interface; each copy is cast to its kind to look at them.
  std::vector<OpPtr> ops = FilledOps();
  auto create = std::static_pointer_cast<createOp>(ops[0]->deepCopy());
  EXPECT_TRUE(create->renamed && create->forceCopy);
  EXPECT_EQ(create->crSymPath, "target");
  EXPECT_TRUE(std::static_pointer_cast<rmOp>(ops[1]->deepCopy())->dropThis);
  EXPECT_TRUE(std::static_pointer_cast<syncOp>(ops[3]->deepCopy())->keepUnmergedTailName);
  EXPECT_TRUE(std::static_pointer_cast<setAttrOp>(ops[4]->deepCopy())->keepUnmergedTailName);
}

TEST(OpKindsTest, SyncWritesCollapse) {
  auto sync = Must(newSyncOp(P1));
  // The writes cover 10 to 15 and 0 to 10, added out of order. Together they make 0 to 15, which
  // the truncate to 12 cuts back to offset 0, length 12. The truncate itself stays as a second
  // range at offset 12 with length 0.
  sync->addWrite(10, 5);
  sync->addWrite(0, 10);
  sync->addTruncate(12);
  std::vector<WriteRange> collapsed = sync->collapseWriteRange({});
  ASSERT_EQ(collapsed.size(), 2u);
  EXPECT_EQ(collapsed[0], (WriteRange{.Off = 0, .Len = 12}));
  EXPECT_EQ(collapsed[1], (WriteRange{.Off = 12}));
  // The argument holds ranges from earlier writes. The one at offset 100 lies past the truncate at
  // 12, so it vanishes and the result has two ranges again.
  std::vector<WriteRange> onto = sync->collapseWriteRange({WriteRange{.Off = 100, .Len = 1}});
  EXPECT_EQ(onto.size(), 2u) << "the truncate cuts what lay beyond it";
}

}  // namespace
}  // namespace libtarn
