/*
 * Checks the block store against real files in a temporary directory, both through the store's own
 * calls and by looking at what lies on the disk. The fixture gives a test one store over the
 * folder "blocks" and two blocks ready to put; helpers make further blocks and key halves. A
 * block's state lies in its files, so tests may reopen the folder with a second store, or damage a
 * file by hand and watch how the store reads it. To count, inspect or cut file calls, a test swaps
 * in its own set of calls for a scope, and does its follow-up checks after that scope has ended.
 */
#include "libtarn/storage/block_disk_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "ioutil/fs.h"
#include "ioutil/path.h"
#include "ioutil/testing/call_log.h"
#include "ioutil/testing/file_faults.h"
#include "ioutil/testing/temp_dir.h"
#include "ioutil/write_file.h"
#include "libtarn/errors/block_errors.h"
#include "libtarn/storage/testing/fixtures.h"

namespace libtarn {
namespace {

using testing::Ref;
using testing::User;

constexpr blockRefStatus kLive = blockRefStatus::liveBlockRef;
constexpr blockRefStatus kArchived = blockRefStatus::archivedBlockRef;

// Bytes together with the ID made from them, so a put of the pair passes the ID check. Pairing the
// ID of one block with the bytes of another is how a test makes that check fail.
struct Block {
  base::Bytes buf;
  tarnblock::ID id;
};

// Reports a failure with EXPECT because the ASSERT macros return without a value, which a function
// that returns a Block cannot do.
Block MakeBlock(std::string_view content) {
  base::Bytes buf = base::Bytes::FromString(content);
  base::Result<tarnblock::ID> id = tarnblock::MakePermanentID(buf);
  EXPECT_TRUE(id.ok()) << id.error().Message();
  return {buf, *id};
}

// A server half whose 32 bytes are all n, so halves of different n compare unequal and a "ksh"
// file is easy to predict: Half(1) is stored as 32 bytes of value 1.
tarncrypto::BlockCryptKeyServerHalf Half(uint8_t n) {
  tarncrypto::Byte32 b{};
  b.fill(n);
  return tarncrypto::BlockCryptKeyServerHalf(b);
}

class BlockDiskStoreTest : public ioutil::testing::TempDirTest {
 protected:
  // The base class goes first, as the store's path is taken under the temporary directory.
  // Building the store writes nothing, so "blocks" does not exist until a call of the test makes
  // it.
  void SetUp() override {
    TempDirTest::SetUp();
    store_.emplace(testing::Codec(), Path("blocks"));
  }

  blockDiskStore& s() { return *store_; }
  // Takes the result of blockPath unchecked, so the ID's text must be long enough to name a
  // directory; a default ID must not come here.
  std::string BlockFile(const tarnblock::ID& id, std::string_view name) {
    return *s().blockPath(id) + "/" + std::string(name);
  }
  // Counts any failure of Stat as absence, not just a missing file.
  bool Exists(const std::string& path) { return ioutil::Stat(path).ok(); }

  // Optional because the store's path is not known when the fixture is constructed; SetUp fills it
  // before s() is used.
  std::optional<blockDiskStore> store_;
  Block a_ = MakeBlock("block a");
  Block b_ = MakeBlock("block b");
};

TEST(ValidateBlockPutTest, ChecksInOrder) {
  const Block blk = MakeBlock("x");
  const Block other = MakeBlock("y");
  // The variants start from a valid context and change one field each, so a refusal can be put
  // down to that field.
  tarnblock::Context no_creator = Ref(1, 0);
  no_creator.Creator = {};
  tarnblock::Context other_writer = Ref(1, 0);
  other_writer.Writer = User(2);
  tarnblock::Context self_writer = Ref(1, 0);
  self_writer.Writer = User(1);
  struct Case {
    const char* name;
    bool regular;
    tarnblock::Context context;
    const Block& bytes;
    std::string error;  // empty: passes; "*": the ID check's own error
  };
  // The rows expected to fail on the context also carry the bytes of `other`, which the ID check
  // would refuse too. Getting the context's message back shows that those checks run before the ID
  // is verified.
  const Case cases[] = {
      {"first reference", true, Ref(1, 0), blk, ""},
      {"writer named as the creator", true, self_writer, blk, ""},
      {"empty creator", true, no_creator, other, "Can't Put() a block " + blk.id.String() + " with an empty UID"},
      {"other writer", true, other_writer, other,
       "Can't Put() a block with creator=" + User(1).String() + " != writer=" + User(2).String()},
      {"regular, non-zero nonce", true, Ref(1, 3), other, "can't Put() a block with a non-zero refnonce"},
      {"again, non-zero nonce", false, Ref(1, 3), blk, ""},
      {"bytes of another block", false, Ref(1, 3), other, "*"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The ID is that of `blk` in every row; just the bytes change, so a row with `other` is a put
    // of "y" under the ID of "x".
    base::Error err = validateBlockPut(tc.regular, blk.id, tc.context, tc.bytes.buf);
    // The checks of a put whose bytes were hashed here: all but the ID's.
    base::Error contextErr = validateBlockPutContext(tc.regular, blk.id, tc.context);
    if (tc.error.empty()) {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_FALSE(contextErr) << contextErr.Message();
    } else if (tc.error == "*") {
      // Compared with what VerifyID itself returns, so its wording is not fixed here. Two absent
      // errors could compare equal as well, which is why the next line asks that there be an error
      // at all.
      EXPECT_EQ(err.Message(), tarnblock::VerifyID(tc.bytes.buf, blk.id).Message());
      EXPECT_TRUE(err);
      EXPECT_FALSE(contextErr) << contextErr.Message();
    } else {
      EXPECT_EQ(err.Message(), tc.error);
      EXPECT_EQ(contextErr.Message(), tc.error);
    }
  }
}

TEST_F(BlockDiskStoreTest, PutLaysOutTheBlock) {
  base::Result<bool> wrote = s().put(true, a_.id, Ref(1, 0), a_.buf, Half(1), "0000000000000001");
  ASSERT_TRUE(wrote.ok()) << wrote.error().Message();
  EXPECT_TRUE(*wrote);

  const std::string text = a_.id.String();
  // Of the 66 characters the path uses the first 34, as 4 and then 30. The last 32 appear in no
  // directory name, so the full ID can be read back from the "id" file but not from the path.
  ASSERT_EQ(text.size(), 66u);
  const std::string dir = Path("blocks") + "/" + text.substr(0, 4) + "/" + text.substr(4, 30);
  EXPECT_EQ(*s().blockPath(a_.id), dir);
  EXPECT_EQ(ioutil::ReadFile(dir + "/data")->str(), "block a");
  EXPECT_EQ(ioutil::ReadFile(dir + "/id")->str(), text);
  EXPECT_EQ(ioutil::ReadFile(dir + "/ksh")->str(), std::string(32, '\x01'));
  // The mask keeps the permission bits and drops the file type, which Stat reports in the same
  // number.
  EXPECT_EQ(ioutil::Stat(dir)->mode & 0777, 0700u);
  EXPECT_EQ(ioutil::Stat(dir + "/refs")->mode & 0777, 0600u);

  base::Result<blockJournalInfo> info = s().getInfo(a_.id);
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_FALSE(info->Flushed);
  ASSERT_EQ(info->Refs.size(), 1u);
  EXPECT_EQ(info->Refs.begin()->second, (blockRefEntry{kLive, Ref(1, 0), "0000000000000001"}));
  // The flag is left out of the record while false. The literal is split in two because "f" is a
  // hex digit and would otherwise be taken into the escape before it.
  EXPECT_EQ(ioutil::ReadFile(dir + "/refs")->str().find("\xa1" "f"), std::string::npos) << "no flushed key";

  base::Result<blockData> data = s().getDataWithContext(a_.id, Ref(1, 0));
  ASSERT_TRUE(data.ok()) << data.error().Message();
  EXPECT_EQ(data->buf, a_.buf);
  EXPECT_EQ(data->serverHalf, Half(1));
  // "block a" is 7 bytes long, and the size is that of the bytes as put.
  EXPECT_EQ(*s().getDataSize(a_.id), 7);
  EXPECT_TRUE(*s().isUnflushed(a_.id));

  // A second store over the same directory reads it all back.
  blockDiskStore reopened(testing::Codec(), Path("blocks"));
  // Nothing was handed over from the first store, so what the second one returns must come from
  // the files.
  EXPECT_EQ(reopened.getData(a_.id)->buf, a_.buf);
  EXPECT_EQ(reopened.getAllRefsForTest()->size(), 1u);
}

// A process that dies at any file call of a put leaves a store in which every
// acknowledged put reads back, and the one under way reads back whole or as
// absent; putting it again then stores it. No name is ever given to data that
// was not flushed, and a put that returns lasts.
TEST_F(BlockDiskStoreTest, CrashAtAnyStepOfAPut) {
  struct Put {
    const Block* block;
    tarnblock::Context context;
  };
  // Three different starting points: block a has a record but no data, block b has no directory
  // yet, and the last put adds nonce 5 to a block that is already stored.
  const std::vector<Put> puts = {{&a_, Ref(1, 0)}, {&b_, Ref(1, 0)}, {&a_, Ref(1, 5)}};
  // Asks for the data through the put's own reference, so it fails when the reference, the bytes
  // or the server half is missing or wrong.
  const auto reads_back = [](blockDiskStore& store, const Put& p) {
    base::Result<blockData> data = store.getDataWithContext(p.block->id, p.context);
    return data.ok() && data->buf == p.block->buf && data->serverHalf == Half(1);
  };
  // A reference without data first: the new block's put finds refs there.
  const auto run = [&](const ioutil::FileCalls& calls) {
    // The replaced file calls last until this lambda returns; the checks made after a crash
    // therefore run on working calls.
    ioutil::testing::ScopedFileCalls faults(calls);
    blockDiskStore store(testing::Codec(), Path("blocks"));
    size_t done = 0;
    // An error converts to true, so this leaves with 0 puts done when the very first step was cut.
    // The same rule makes ASSERT_FALSE around a call mean that the call succeeded.
    if (store.addReference(a_.id, Ref(1, 4), "0000000000000001")) return done;
    for (const Put& p : puts) {
      // Block b alone is put as a regular put. A regular put must have a zero nonce, so the put of
      // a_ with nonce 5 would be refused as one. The loop stops at the first failure, as a dead
      // process makes no more puts, and `done` counts those acknowledged.
      if (!store.put(p.block == &b_, p.block->id, p.context, p.block->buf, Half(1), "0000000000000002").ok()) break;
      ++done;
    }
    return done;
  };

  ioutil::testing::CallLog whole;
  // An undisturbed run comes first: it shows that the sequence succeeds, and its number of logged
  // events gives the range of crash points for the loop below.
  ASSERT_EQ(run(whole.calls()), puts.size());
  EXPECT_TRUE(whole.Torn().empty());
  EXPECT_TRUE(whole.Unsettled().empty());
  const int calls = static_cast<int>(whole.events().size());
  // Counts from 1 up to and including the last call, so each step of the sequence gets its turn to
  // be the one that dies.
  for (int crash_at = 1; crash_at <= calls; ++crash_at) {
    SCOPED_TRACE(crash_at);
    // Each run starts from an empty tree, which keeps call number n the same step as in the
    // undisturbed run.
    ASSERT_FALSE(ioutil::RemoveAll(Path("blocks")));
    ioutil::testing::CallLog log;
    const size_t done = run(ioutil::testing::DyingAt(crash_at, log.calls()));
    EXPECT_TRUE(log.Torn().empty());
    blockDiskStore reopened(testing::Codec(), Path("blocks"));
    // With done == 1, for example, the first put of a_ must read back as it is, while the put of
    // b_ and the second put of a_ are made again below. The put under way may have landed or not;
    // either way repeating it must succeed.
    for (size_t i = 0; i < done; ++i) EXPECT_TRUE(reads_back(reopened, puts[i])) << i;
    for (size_t i = done; i < puts.size(); ++i) {
      base::Result<bool> again = reopened.put(puts[i].block == &b_, puts[i].block->id, puts[i].context,
                                              puts[i].block->buf, Half(1), "0000000000000003");
      ASSERT_TRUE(again.ok()) << again.error().Message();
      EXPECT_TRUE(reads_back(reopened, puts[i])) << i;
    }
  }
}

// A reference change that changes nothing (a drop by a tag that no longer
// holds the reference, a flushed mark on a flushed block) leaves the record
// alone, and a changed one is written.
TEST_F(BlockDiskStoreTest, AnUnchangedRecordIsNotWrittenAgain) {
  // The two references carry tags 1 and 3, so the drop by tag 2 below names a reference that is
  // there but matches no stored tag.
  ASSERT_TRUE(s().put(true, a_.id, Ref(1, 0), a_.buf, Half(1), "0000000000000001").ok());
  ASSERT_FALSE(s().addReference(a_.id, Ref(1, 2), "0000000000000003"));
  ioutil::testing::CallLog log;
  {
    ioutil::testing::ScopedFileCalls calls(log.calls());
    base::Result<int> left = s().removeReferences(a_.id, {Ref(1, 2)}, "0000000000000002");
    ASSERT_TRUE(left.ok()) << left.error().Message();
    EXPECT_EQ(*left, 2) << "tag 2 no longer holds the reference";
    // A record is replaced through a temporary file that is renamed over "refs", so an empty list
    // of renames means that the record was not written.
    EXPECT_TRUE(log.Renamed().empty());
    base::Result<droppedRefs> dropped = s().markFlushedAndRemoveReferences(a_.id, {Ref(1, 0)}, "0000000000000001");
    ASSERT_TRUE(dropped.ok()) << dropped.error().Message();
    EXPECT_EQ(dropped->live, 1);
    // One rename, although the call both set the flushed mark and dropped a reference: the two
    // changes reach the disk together or not at all.
    EXPECT_EQ(log.Renamed(), std::vector<std::string>{BlockFile(a_.id, "refs")});
    // Forgets the rename just checked, so the list below belongs to the repeated call alone.
    log.clear();
    dropped = s().markFlushedAndRemoveReferences(a_.id, {Ref(1, 0)}, "0000000000000001");
    ASSERT_TRUE(dropped.ok()) << dropped.error().Message();
    EXPECT_EQ(dropped->live, 1);
    EXPECT_TRUE(log.Renamed().empty()) << "already flushed, and the reference is gone";
  }
  EXPECT_TRUE(*s().hasContext(a_.id, Ref(1, 2)));
  EXPECT_FALSE(*s().isUnflushed(a_.id));
}

TEST_F(BlockDiskStoreTest, PutAgainRules) {
  ASSERT_TRUE(s().put(true, a_.id, Ref(1, 0), a_.buf, Half(1), "").ok());
  // Same block, context and half: nothing written.
  base::Result<bool> wrote = s().put(true, a_.id, Ref(1, 0), a_.buf, Half(1), "");
  ASSERT_TRUE(wrote.ok()) << wrote.error().Message();
  EXPECT_FALSE(*wrote);

  wrote = s().put(true, a_.id, Ref(1, 0), a_.buf, Half(2), "");
  ASSERT_FALSE(wrote.ok());
  EXPECT_EQ(wrote.error().Message(),
            "key server half mismatch: expected " + Half(1).String() + ", got " + Half(2).String());

  // Not a regular put: no comparison, and the stored half stays.
  wrote = s().put(false, a_.id, Ref(1, 0), a_.buf, Half(2), "");
  ASSERT_TRUE(wrote.ok()) << wrote.error().Message();
  EXPECT_FALSE(*wrote);
  EXPECT_EQ(s().getData(a_.id)->serverHalf, Half(1));

  // A reference the block does not hold: the block keeps the half that its
  // other references read with.
  wrote = s().put(false, a_.id, Ref(1, 5), a_.buf, Half(3), "");
  ASSERT_TRUE(wrote.ok()) << wrote.error().Message();
  EXPECT_FALSE(*wrote);
  EXPECT_EQ(s().getData(a_.id)->serverHalf, Half(1));
  // The block now holds nonces 0 and 5, both reading with Half(1), although the second one came
  // with Half(3).
  EXPECT_EQ(s().getInfo(a_.id)->Refs.size(), 2u);

  // So does a new first reference once the old one is gone.
  ASSERT_EQ(*s().removeReferences(a_.id, {Ref(1, 0)}, ""), 1);
  wrote = s().put(true, a_.id, Ref(1, 0), a_.buf, Half(3), "");
  ASSERT_FALSE(wrote.ok());
  EXPECT_EQ(wrote.error().Message(),
            "key server half mismatch: expected " + Half(1).String() + ", got " + Half(3).String());

  // A block without references is stored anew, though its files are still there.
  ASSERT_EQ(*s().removeReferences(a_.id, {Ref(1, 5)}, ""), 0);
  wrote = s().put(true, a_.id, Ref(1, 0), a_.buf, Half(3), "");
  ASSERT_TRUE(wrote.ok()) << wrote.error().Message();
  EXPECT_TRUE(*wrote);
  EXPECT_EQ(s().getData(a_.id)->serverHalf, Half(3));
}

// A put of data written ahead skips the look at the block's record and data
// only while nothing touched the block since: whatever wrote its record or
// removed its files in between, the put keeps every reference and leaves the
// data whole.
TEST_F(BlockDiskStoreTest, DataWrittenAheadIsTrustedOnlyUntouched) {
  // What may happen to a block between writing its data ahead and putting it, with what the put
  // must then report and leave behind.
  struct Case {
    const char* name;
    // An ASSERT that fails inside one of these functions leaves that function only; the failure is
    // recorded and the case goes on.
    std::function<void(blockDiskStore&, const Block&)> between;
    bool stored;  // the put wrote the block anew
    size_t refs;
  };
  // Another put already stored bytes and server half, so the later one writes neither and returns
  // false, leaving nonces 6 and 0. An added reference brings no server half, so the put still
  // stores the block and returns true, but must keep nonce 5 beside its own nonce 0, again 2
  // references.
  const Case cases[] = {
      {"nothing", [](blockDiskStore&, const Block&) {}, true, 1},
      {"another put of the block",
       [](blockDiskStore& s, const Block& b) { ASSERT_TRUE(s.put(false, b.id, Ref(1, 6), b.buf, Half(1), "").ok()); },
       false, 2},
      {"an added reference",
       [](blockDiskStore& s, const Block& b) { ASSERT_FALSE(s.addReference(b.id, Ref(1, 5), "")); }, true, 2},
      {"the unrecorded data removed",
       [](blockDiskStore& s, const Block& b) { ASSERT_FALSE(s.removeUnrecordedData(b.id)); }, true, 1},
      {"the store's contents cleared", [](blockDiskStore& s, const Block&) { ASSERT_FALSE(s.clearContents()); },
       true, 1},
      {"its directory removed past the store",
       [](blockDiskStore& s, const Block& b) {
         // The removal on the next line bypasses the store, which cannot notice it. Without this
         // call the put would still trust the data written ahead, skip the data file and leave a
         // record for a block with no bytes.
         s.forgetWrittenAhead();
         ASSERT_FALSE(ioutil::RemoveAll(*s.blockPath(b.id)));
       },
       true, 1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // writeNewData returns true only when it makes the block's directory itself, so a directory
    // left over from the case before would fail the check below.
    ASSERT_FALSE(s().clear());
    base::Result<bool> written = s().writeNewData(a_.id, a_.buf.span());
    ASSERT_TRUE(written.ok()) << written.error().Message();
    ASSERT_TRUE(*written);
    tc.between(s(), a_);
    // Passes on that the data was written, even in the cases that have removed it since. Finding
    // out whether this still holds is the store's part, and the checks below fail if it takes the
    // caller's word.
    base::Result<bool> stored = s().putValidated(true, a_.id, Ref(1, 0), a_.buf, Half(1), "", nullptr, *written);
    ASSERT_TRUE(stored.ok()) << stored.error().Message();
    EXPECT_EQ(*stored, tc.stored);
    base::Result<blockData> data = s().getData(a_.id);
    ASSERT_TRUE(data.ok()) << data.error().Message();
    EXPECT_EQ(data->buf, a_.buf);
    EXPECT_EQ(data->serverHalf, Half(1));
    EXPECT_EQ(s().getInfo(a_.id)->Refs.size(), tc.refs);
    EXPECT_TRUE(*s().hasContext(a_.id, Ref(1, 0)));
    // Writing ahead covers the data file alone, so the put has to add the "id" file even when it
    // skips the data.
    EXPECT_EQ(ioutil::ReadFile(BlockFile(a_.id, "id"))->str(), a_.id.String());
  }
}

TEST_F(BlockDiskStoreTest, ReferenceWithoutData) {
  ASSERT_FALSE(s().addReference(a_.id, Ref(1, 4), "0000000000000002"));
  EXPECT_TRUE(Exists(BlockFile(a_.id, "id")));
  EXPECT_TRUE(Exists(BlockFile(a_.id, "refs")));
  EXPECT_FALSE(Exists(BlockFile(a_.id, "data")));
  EXPECT_FALSE(*s().hasData(a_.id));
  // Unflushed means stored here and not yet marked; a block without data has nothing to flush,
  // even though its record carries no mark.
  EXPECT_FALSE(*s().isUnflushed(a_.id));
  EXPECT_EQ(*s().getDataSize(a_.id), 0);
  EXPECT_TRUE(*s().hasAnyRef(a_.id));

  base::Result<blockData> data = s().getDataWithContext(a_.id, Ref(1, 4));
  ASSERT_FALSE(data.ok());
  const auto* missing = base::errorAs<blockNonExistentError>(data.error());
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(data.error().Message(), "block " + a_.id.String() + " does not exist");
  // Through an unknown reference the block does not exist either.
  ASSERT_TRUE(s().put(true, b_.id, Ref(1, 0), b_.buf, Half(1), "").ok());
  // This block has its data, and is still reported as not existing because it does not hold nonce
  // 9.
  EXPECT_TRUE(base::isType<blockNonExistentError>(s().getDataWithContext(b_.id, Ref(1, 9)).error()));
}

TEST_F(BlockDiskStoreTest, FlushedMarkSurvivesLaterPuts) {
  ASSERT_TRUE(s().put(true, a_.id, Ref(1, 0), a_.buf, Half(1), "").ok());
  ASSERT_FALSE(s().markFlushed(a_.id));
  EXPECT_FALSE(*s().isUnflushed(a_.id));
  ASSERT_FALSE(s().addReference(a_.id, Ref(1, 2), ""));
  // The block is held already, so this put brings no new bytes, and it must not clear the mark
  // either: the data would then count as unflushed a second time.
  ASSERT_TRUE(s().put(false, a_.id, Ref(1, 0), a_.buf, Half(1), "").ok());
  EXPECT_TRUE(s().getInfo(a_.id)->Flushed);
  EXPECT_FALSE(*s().isUnflushed(a_.id));
}

// The flush's single write gives the record and count that marking the block
// flushed and then removing its references give.
TEST_F(BlockDiskStoreTest, MarkFlushedAndRemoveReferencesMatchesBothSteps) {
  struct Case {
    const char* name;
    std::vector<tarnblock::Context> contexts;
    std::string tag;
  };
  // Starting from nonce 0 with tag 1 and nonce 2 with tag 2, the rows leave 1, 2 and 0 references.
  // In the second row tag 1 does not match the tag 2 stored with nonce 2; in the last the empty
  // tag matches whatever tag is stored.
  const Case cases[] = {
      {"own tag", {Ref(1, 0)}, "0000000000000001"},
      {"later tag keeps the reference", {Ref(1, 2)}, "0000000000000001"},
      {"every reference", {Ref(1, 0), Ref(1, 2)}, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Builds the same block in two separate stores, so that one can take the two steps and the
    // other the combined call from equal starting points.
    for (const char* dir : {"one", "two"}) {
      blockDiskStore store(testing::Codec(), Path(dir));
      ASSERT_TRUE(store.put(true, a_.id, Ref(1, 0), a_.buf, Half(1), "0000000000000001").ok());
      ASSERT_FALSE(store.addReference(a_.id, Ref(1, 2), "0000000000000002"));
    }
    blockDiskStore one(testing::Codec(), Path("one"));
    blockDiskStore two(testing::Codec(), Path("two"));
    ASSERT_FALSE(one.markFlushed(a_.id));
    base::Result<int> stepwise = one.removeReferences(a_.id, tc.contexts, tc.tag);
    base::Result<droppedRefs> together = two.markFlushedAndRemoveReferences(a_.id, tc.contexts, tc.tag);
    ASSERT_TRUE(stepwise.ok() && together.ok());
    EXPECT_EQ(together->live, *stepwise);
    const std::string refs = "/" + a_.id.String().substr(0, 4) + "/" + a_.id.String().substr(4, 30) + "/refs";
    // Compares the files byte by byte, which also covers differences that reading the records back
    // would hide, such as the order of keys.
    EXPECT_EQ(ioutil::ReadFile(Path("two") + refs)->str(), ioutil::ReadFile(Path("one") + refs)->str());
    EXPECT_FALSE(*two.isUnflushed(a_.id));
    ASSERT_FALSE(ioutil::RemoveAll(Path("one")));
    ASSERT_FALSE(ioutil::RemoveAll(Path("two")));
  }
  // Without references the block is still marked flushed.
  blockDiskStore fresh(testing::Codec(), Path("fresh"));
  ASSERT_FALSE(fresh.addReference(b_.id, Ref(1, 0), "0000000000000001"));
  // Leaves a record that is there but holds no references, so the next call has nothing to drop
  // and still has to write the mark.
  ASSERT_EQ(*fresh.removeReferences(b_.id, {Ref(1, 0)}, ""), 0);
  EXPECT_EQ(fresh.markFlushedAndRemoveReferences(b_.id, {Ref(1, 0)}, "")->live, 0);
  EXPECT_TRUE(fresh.getInfo(b_.id)->Flushed);
}

// The flush counts a block's data off the unflushed total from the drop
// that marks it: once, and only for data that is there, or that it sent.
TEST_F(BlockDiskStoreTest, MarkFlushedGivesTheDataItTookFromTheUnflushed) {
  struct Case {
    const char* name;
    bool data;            // put with its bytes, else only referenced
    bool markedBefore;    // marked flushed before the drop
    int64_t first, again;  // what the drop gives, and a second drop
    // The size the flush sent, given to the drop; the data file goes
    // first, which shows that the drop does not look at it.
    std::optional<int64_t> sent = std::nullopt;
  };
  const int64_t size = static_cast<int64_t>(a_.buf.size());
  // A size is reported just by the drop that sets the mark. For the 7 bytes of a_ that gives 7 and
  // then 0, and 0 both times when the mark was there before, even if the caller passes a size.
  const Case cases[] = {
      {"unflushed data", true, false, size, 0},
      {"already flushed", true, true, 0, 0},
      {"reference without data", false, false, 0, 0},
      {"unflushed data, size sent", true, false, size, 0, size},
      {"already flushed, size sent", true, true, 0, 0, size},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_FALSE(s().clear());
    if (tc.data) {
      ASSERT_TRUE(s().put(true, a_.id, Ref(1, 0), a_.buf, Half(1), "0000000000000001").ok());
    } else {
      ASSERT_FALSE(s().addReference(a_.id, Ref(1, 0), "0000000000000001"));
    }
    if (tc.markedBefore) {
      ASSERT_FALSE(s().markFlushed(a_.id));
    }
    if (tc.sent) {
      // With the file gone, looking it up would give 0, so a reported 7 can only come from the
      // size passed in.
      ASSERT_FALSE(ioutil::Remove(*s().dataPath(a_.id)));
    }
    base::Result<droppedRefs> dropped =
        s().markFlushedAndRemoveReferences(a_.id, {Ref(1, 0)}, "0000000000000001", nullptr, tc.sent);
    ASSERT_TRUE(dropped.ok()) << dropped.error().Message();
    EXPECT_EQ(dropped->newlyFlushedBytes, tc.first);
    EXPECT_EQ(dropped->live, 0);
    // Passes no size, since a block that is already marked must give 0 without one.
    dropped = s().markFlushedAndRemoveReferences(a_.id, {Ref(1, 0)}, "0000000000000001");
    ASSERT_TRUE(dropped.ok()) << dropped.error().Message();
    EXPECT_EQ(dropped->newlyFlushedBytes, tc.again);
    EXPECT_FALSE(*s().isUnflushed(a_.id));
  }
  // A plain removal marks nothing and counts nothing.
  ASSERT_TRUE(s().put(true, b_.id, Ref(1, 0), b_.buf, Half(1), "").ok());
  // Dropping the last reference leaves the data unflushed: the mark is set by the flush calls, not
  // by the absence of references.
  ASSERT_EQ(*s().removeReferences(b_.id, {Ref(1, 0)}, ""), 0);
  EXPECT_TRUE(*s().isUnflushed(b_.id));
}

// The collection deletes only blocks left without references, and learns
// what it freed in the same call.
TEST_F(BlockDiskStoreTest, RemoveIfUnreferenced) {
  ASSERT_TRUE(s().put(true, a_.id, Ref(1, 0), a_.buf, Half(1), "").ok());
  ASSERT_FALSE(s().archiveReferences({{a_.id, {Ref(1, 0)}}}, ""));
  // The result has three meanings: no value when a reference holds the block and nothing was
  // deleted, 0 when nothing holds it and it had no data, and otherwise the size of the data
  // deleted.
  base::Result<std::optional<int64_t>> removed = s().removeIfUnreferenced(a_.id);
  ASSERT_TRUE(removed.ok()) << removed.error().Message();
  EXPECT_FALSE(removed->has_value()) << "an archived reference still holds the block";
  EXPECT_TRUE(Exists(BlockFile(a_.id, "data")));
  EXPECT_TRUE(*s().hasAnyRef(a_.id));

  ASSERT_EQ(*s().removeReferences(a_.id, {Ref(1, 0)}, ""), 0);
  removed = s().removeIfUnreferenced(a_.id);
  ASSERT_TRUE(removed.ok()) << removed.error().Message();
  EXPECT_EQ(*removed, std::optional<int64_t>(a_.buf.size()));
  EXPECT_FALSE(Exists(*s().blockPath(a_.id)));
  // The first-level folder held this block alone, so it goes along with the block's directory.
  EXPECT_FALSE(Exists(ioutil::Dir(*s().blockPath(a_.id))));

  // A block that had only a reference, and one that is gone: nothing freed.
  ASSERT_FALSE(s().addReference(b_.id, Ref(1, 0), ""));
  ASSERT_EQ(*s().removeReferences(b_.id, {Ref(1, 0)}, ""), 0);
  // The first pass deletes a directory without data, the second finds no directory at all. Both
  // give 0 rather than no value, as in neither case does a reference hold the block.
  for (int i = 0; i < 2; ++i) {
    removed = s().removeIfUnreferenced(b_.id);
    ASSERT_TRUE(removed.ok()) << removed.error().Message();
    EXPECT_EQ(*removed, std::optional<int64_t>(0));
    EXPECT_FALSE(Exists(*s().blockPath(b_.id)));
  }
}

// A removal cut at any of its file calls leaves a block that reads as held
// by nothing, which the next removal finishes; files the block's own names
// do not cover (a crashed replacement's temporary file) go too.
TEST_F(BlockDiskStoreTest, CrashAtAnyStepOfARemoval) {
  // Leaves an unreferenced block with its files still in place, plus one file that the store does
  // not list among a block's own. A removal that deleted just the known names would leave the
  // directory non-empty and fail to remove it.
  const auto setUp = [&] {
    ASSERT_FALSE(ioutil::RemoveAll(Path("blocks")));
    ASSERT_TRUE(s().put(true, a_.id, Ref(1, 0), a_.buf, Half(1), "").ok());
    ASSERT_EQ(*s().removeReferences(a_.id, {Ref(1, 0)}, ""), 0);
    ASSERT_FALSE(ioutil::WriteFile(BlockFile(a_.id, ".refs.tmp-1-1"), base::AsBytes("x"), 0600));
  };
  const auto remove = [&](const ioutil::FileCalls& calls) {
    ioutil::testing::ScopedFileCalls faults(calls);
    return s().removeIfUnreferenced(a_.id);
  };
  setUp();
  ioutil::testing::CallLog whole;
  ASSERT_EQ(*remove(whole.calls()), std::optional<int64_t>(a_.buf.size()));
  EXPECT_FALSE(Exists(ioutil::Dir(*s().blockPath(a_.id))));
  // As with the puts, the calls of an undisturbed removal give the number of points at which to
  // cut it.
  const int calls = static_cast<int>(whole.events().size());
  for (int crash_at = 1; crash_at <= calls; ++crash_at) {
    SCOPED_TRACE(crash_at);
    setUp();
    ioutil::testing::CallLog log;
    EXPECT_FALSE(remove(ioutil::testing::DyingAt(crash_at, log.calls())).ok());
    // True on both sides of the cut: a record still there lists no references, and a missing one
    // reads as empty.
    EXPECT_FALSE(*s().hasAnyRef(a_.id));
    base::Result<std::optional<int64_t>> again = s().removeIfUnreferenced(a_.id);
    ASSERT_TRUE(again.ok()) << again.error().Message();
    // Asks for a value but not for a particular size, because the cut removal may already have
    // deleted the data file, and a block without data gives 0.
    EXPECT_TRUE(again->has_value());
    EXPECT_FALSE(Exists(*s().blockPath(a_.id)));
  }
}

TEST_F(BlockDiskStoreTest, RemoveReferences) {
  ASSERT_TRUE(s().put(true, a_.id, Ref(1, 0), a_.buf, Half(1), "0000000000000001").ok());
  ASSERT_FALSE(s().addReference(a_.id, Ref(1, 2), "0000000000000002"));
  struct Case {
    const char* name;
    std::vector<tarnblock::Context> contexts;
    std::string tag;
    int left;
  };
  // The rows run in order on one block, each starting from what the last one left: 2, 2, 1, 0. The
  // last row names nonce 2 again after it was dropped, which shows that a reference already gone
  // is passed over without an error.
  const Case cases[] = {
      {"other tag removes nothing", {Ref(1, 0)}, "0000000000000009", 2},
      {"unknown nonce", {Ref(1, 7)}, "", 2},
      {"own tag", {Ref(1, 2)}, "0000000000000002", 1},
      {"empty tag", {Ref(1, 0), Ref(1, 2)}, "", 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    base::Result<int> left = s().removeReferences(a_.id, tc.contexts, tc.tag);
    ASSERT_TRUE(left.ok()) << left.error().Message();
    EXPECT_EQ(*left, tc.left);
  }
  // The files stay until the caller removes them.
  EXPECT_TRUE(Exists(BlockFile(a_.id, "data")));

  // A block without a refs file: 0 and no file made.
  base::Result<int> none = s().removeReferences(b_.id, {Ref(1, 0)}, "");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0);
  EXPECT_FALSE(Exists(*s().blockPath(b_.id)));

  // The same nonce 0 as the reference stored next, but of another user. A drop that went by the
  // nonce alone would remove a reference belonging to somebody else; it has to fail and leave the
  // record as it was.
  tarnblock::Context mismatched = Ref(2, 0);
  ASSERT_FALSE(s().addReference(b_.id, Ref(1, 0), ""));
  base::Result<int> mismatch = s().removeReferences(b_.id, {mismatched}, "");
  EXPECT_TRUE(base::isType<blockContextMismatchError>(mismatch.error()));
  EXPECT_EQ(*s().hasAnyRef(b_.id), true);
}

TEST_F(BlockDiskStoreTest, RemoveOnlyUnreferencedBlocks) {
  ASSERT_TRUE(s().put(true, a_.id, Ref(1, 0), a_.buf, Half(1), "").ok());
  ASSERT_FALSE(s().archiveReferences({{a_.id, {Ref(1, 0)}}}, ""));
  // An archived reference is not a live one, yet it holds the block just as firmly, so the removal
  // below is refused.
  EXPECT_FALSE(*s().hasNonArchivedRef(a_.id));
  EXPECT_EQ(s().remove(a_.id).Message(), "Trying to remove data for referenced block " + a_.id.String());

  ASSERT_EQ(*s().removeReferences(a_.id, {Ref(1, 0)}, ""), 0);
  // Taken before the removal, to check afterwards that the emptied parent folder went too.
  const std::string first_level = ioutil::Dir(*s().blockPath(a_.id));
  ASSERT_FALSE(s().remove(a_.id));
  EXPECT_FALSE(Exists(*s().blockPath(a_.id)));
  EXPECT_FALSE(Exists(first_level));
  // Removing what is gone is no error.
  EXPECT_FALSE(s().remove(a_.id));
}

TEST_F(BlockDiskStoreTest, RemoveKeepsASharedFirstLevel) {
  // A second block directory under the same first level.
  const std::string text = a_.id.String();
  // 4 characters of a_'s text and 62 of 'e' make up the full 66, so the sibling falls in the same
  // first-level folder under another second-level name. No bytes hash to this ID here, which is
  // fine, as adding a reference checks no data.
  base::Result<tarnblock::ID> sibling = tarnblock::IDFromString(text.substr(0, 4) + std::string(62, 'e'));
  ASSERT_TRUE(sibling.ok()) << sibling.error().Message();
  ASSERT_FALSE(s().addReference(*sibling, Ref(1, 1), ""));
  ASSERT_TRUE(s().put(true, a_.id, Ref(1, 0), a_.buf, Half(1), "").ok());
  ASSERT_EQ(*s().removeReferences(a_.id, {Ref(1, 0)}, ""), 0);
  ASSERT_FALSE(s().remove(a_.id));
  EXPECT_TRUE(Exists(*s().blockPath(*sibling)));
}

TEST_F(BlockDiskStoreTest, ArchiveChecksEveryContextFirst) {
  ASSERT_TRUE(s().put(true, a_.id, Ref(1, 0), a_.buf, Half(1), "").ok());
  // Shares nonce 5 with the context listed before it but differs in block type, so the two cannot
  // both be stored under that nonce.
  tarnblock::Context clash = Ref(1, 5);
  clash.BlockType = oxbeam1::BlockType::MD;
  // One nonce twice with two contexts: nothing is written.
  base::Error err = s().archiveReferences({{a_.id, {Ref(1, 0), Ref(1, 5), clash}}}, "");
  EXPECT_TRUE(base::isType<blockContextMismatchError>(err));
  // Nonce 0 was listed first and could have been archived by itself. That it is still live shows
  // that the mismatch was found before anything was written.
  EXPECT_TRUE(*s().hasNonArchivedRef(a_.id));
  EXPECT_EQ(s().getInfo(a_.id)->Refs.size(), 1u);

  // Nonce 5 is not held yet, so archiving adds it as an archived reference, while nonce 0 changes
  // status in place. Both take on the tag of this call.
  ASSERT_FALSE(s().archiveReferences({{a_.id, {Ref(1, 0), Ref(1, 5)}}}, "t"));
  const blockRefMap refs = s().getInfo(a_.id)->Refs;
  ASSERT_EQ(refs.size(), 2u);
  for (const auto& [nonce, entry] : refs) {
    EXPECT_EQ(entry.Status, kArchived);
    EXPECT_EQ(entry.MostRecentTag, "t");
  }
  // Archived references still read.
  EXPECT_TRUE(s().getDataWithContext(a_.id, Ref(1, 0)).ok());
}

TEST_F(BlockDiskStoreTest, AllRefs) {
  // Nothing has been put, so the store's folder does not exist yet; that reads as no blocks rather
  // than as an error.
  base::Result<std::map<tarnblock::ID, blockRefMap>> refs = s().getAllRefsForTest();
  ASSERT_TRUE(refs.ok()) << refs.error().Message();
  EXPECT_TRUE(refs->empty());

  ASSERT_TRUE(s().put(true, a_.id, Ref(1, 0), a_.buf, Half(1), "").ok());
  ASSERT_FALSE(s().addReference(b_.id, Ref(1, 1), ""));
  ASSERT_FALSE(s().addReference(b_.id, Ref(1, 2), ""));
  ASSERT_EQ(*s().removeReferences(b_.id, {Ref(1, 1), Ref(1, 2)}, ""), 0);
  refs = s().getAllRefsForTest();
  ASSERT_TRUE(refs.ok()) << refs.error().Message();
  ASSERT_EQ(refs->size(), 1u) << "blocks without references are left out";
  EXPECT_EQ(refs->at(a_.id).size(), 1u);

  // An "id" file that does not match its directory.
  ASSERT_FALSE(ioutil::WriteFile(BlockFile(b_.id, "id"), base::AsBytes(a_.id.String()), 0600));
  const std::string b_text = b_.id.String();
  // The directory names give 4 + 30 = 34 characters, which must begin the ID in the "id" file. The
  // rest of the ID is known from that file alone, so this prefix is what ties the two together.
  EXPECT_EQ(s().getAllRefsForTest().error().Message(),
            "\"" + b_text.substr(0, 34) + "\" unexpectedly not a prefix of \"" + a_.id.String() + "\"");
  // Puts the right ID back, so that the next failure can only come from the stray file.
  ASSERT_FALSE(ioutil::WriteFile(BlockFile(b_.id, "id"), base::AsBytes(b_text), 0600));

  ASSERT_FALSE(ioutil::WriteFile(Path("blocks/stray"), base::AsBytes("x"), 0600));
  EXPECT_EQ(s().getAllRefsForTest().error().Message(), "Unexpected non-dir \"stray\"");
}

TEST_F(BlockDiskStoreTest, DamagedFilesFailThatBlockOnly) {
  ASSERT_TRUE(s().put(true, a_.id, Ref(1, 0), a_.buf, Half(1), "").ok());
  ASSERT_TRUE(s().put(true, b_.id, Ref(1, 0), b_.buf, Half(2), "").ok());
  // Kept so that each case can restore the record exactly as the first put wrote it.
  const base::Bytes refs = *ioutil::ReadFile(BlockFile(a_.id, "refs"));

  struct Case {
    const char* name;
    const char* file;
    std::string content;
    bool refs_fail;  // the record itself does not read
  };
  // "block A" is as long as the true data, so its size gives nothing away and the bytes have to be
  // checked against the ID. The short "ksh" lacks 1 byte of 32.
  const Case cases[] = {
      {"truncated refs", "refs", refs.str().substr(0, refs.size() / 2), true},
      {"garbage refs", "refs", "\xc1\xc1", true},
      {"altered data", "data", "block A", false},
      {"short ksh", "ksh", std::string(31, '\x01'), false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_FALSE(ioutil::WriteFile(BlockFile(a_.id, tc.file), base::AsBytes(tc.content), 0600));
    base::Result<blockData> data = s().getDataWithContext(a_.id, Ref(1, 0));
    ASSERT_FALSE(data.ok());
    // Damage must not look like absence: a caller told that the block does not exist could take it
    // as simply not stored here.
    EXPECT_FALSE(base::isType<blockNonExistentError>(data.error())) << data.error().Message();
    EXPECT_EQ(s().hasAnyRef(a_.id).ok(), !tc.refs_fail);
    // A put over damage fails rather than hiding it.
    EXPECT_FALSE(s().put(true, a_.id, Ref(1, 0), a_.buf, Half(1), "").ok());

    // Block b has its own directory and record, so it keeps reading while a_ is damaged.
    EXPECT_EQ(s().getDataWithContext(b_.id, Ref(1, 0))->buf, b_.buf);
    // Restores all three files whichever one was damaged, so the next case starts from a whole
    // block.
    ASSERT_FALSE(ioutil::WriteFile(BlockFile(a_.id, "refs"), refs.span(), 0600));
    ASSERT_FALSE(ioutil::WriteFile(BlockFile(a_.id, "data"), a_.buf.span(), 0600));
    ASSERT_FALSE(ioutil::WriteFile(BlockFile(a_.id, "ksh"), Half(1).span(), 0600));
  }
  EXPECT_TRUE(s().getDataWithContext(a_.id, Ref(1, 0)).ok());
}

TEST_F(BlockDiskStoreTest, UnknownRecordKeysSurvive) {
  ASSERT_FALSE(s().addReference(a_.id, Ref(1, 1), ""));
  // The record with one more key, as a newer writer leaves it.
  blockJournalInfo info = *s().getInfo(a_.id);
  // Goes through a generic map because blockJournalInfo has no named field for the extra key.
  codec::Any::Map fields;
  ASSERT_FALSE(testing::Codec()->Decode(*testing::Codec()->Encode(info), &fields));
  fields[codec::Any::Of(std::string("zz"))] = codec::Any::Of(std::string("later"));
  ASSERT_FALSE(ioutil::WriteFile(BlockFile(a_.id, "refs"), testing::Codec()->Encode(fields)->span(), 0600));

  // Two different changes, each reading the record and writing it again, so the unknown key has to
  // survive both.
  ASSERT_FALSE(s().addReference(a_.id, Ref(1, 2), ""));
  ASSERT_FALSE(s().markFlushed(a_.id));
  const std::string written = ioutil::ReadFile(BlockFile(a_.id, "refs"))->str();
  EXPECT_NE(written.find("\xa2zz\xa5later"), std::string::npos);
  EXPECT_EQ(s().getInfo(a_.id)->Refs.size(), 2u);
  EXPECT_TRUE(s().getInfo(a_.id)->Flushed);
}

TEST_F(BlockDiskStoreTest, RecordWithoutRefsReadsAsEmpty) {
  // Makes the directory alone, as the record is written by hand on the next lines.
  ASSERT_FALSE(s().makeDir(a_.id));
  // {"f": true}
  ASSERT_FALSE(ioutil::WriteFile(BlockFile(a_.id, "refs"), base::AsBytes("\x81\xa1" "f\xc3"), 0600));
  base::Result<blockJournalInfo> info = s().getInfo(a_.id);
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_TRUE(info->Flushed);
  EXPECT_TRUE(info->Refs.empty());
  // A record that lacks the key must still give an empty map and not a null one, since the map is
  // written out even when empty, as the bytes below show.
  EXPECT_FALSE(info->Refs.is_null());
  ASSERT_FALSE(s().putInfo(a_.id, *info));
  // {"Refs": {}, "f": true}: the map is written, empty.
  EXPECT_EQ(ioutil::ReadFile(BlockFile(a_.id, "refs"))->str(), "\x82\xa4Refs\x80\xa1" "f\xc3");
}

TEST_F(BlockDiskStoreTest, ShortIDsNameNoDirectory) {
  EXPECT_FALSE(s().blockPath(tarnblock::ID()).ok());
  // Here the error is what is wanted: the ID is refused because no path can be formed from it.
  EXPECT_TRUE(s().addReference(tarnblock::ID(), Ref(1, 1), ""));
  // The failure comes before anything is created, so not even the store's own folder appears.
  EXPECT_FALSE(ioutil::Stat(Path("blocks")).ok());
}

TEST_F(BlockDiskStoreTest, Clear) {
  ASSERT_TRUE(s().put(true, a_.id, Ref(1, 0), a_.buf, Half(1), "").ok());
  ASSERT_FALSE(s().clear());
  EXPECT_FALSE(Exists(Path("blocks")));
  // The folder is gone already, and clearing a store without one succeeds; tests that clear before
  // each case rely on this for their first.
  EXPECT_FALSE(s().clear());
}

}  // namespace
}  // namespace libtarn
