// The ZevedaDU server on the file system's facade over in-memory servers as a
// built-in user: remote paths, handles, the synchronous operations, and the
// background operations with their bookkeeping, to and from local files too.
#include "zevedadu/zevedadu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/format.h"
#include "base/testing/background.h"
#include "libtarn/config/config.h"
#include "libtarn/facade/testing/fake_tarn_ops.h"
#include "libtarn/init/init.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/testing/local_config.h"
#include "logger/single_context.h"
#include "zevedadu/errors.h"

namespace zevedadu {
namespace {

using base::testing::kCtx;

oxbeam1::Path Remote(std::string text) {
  return oxbeam1::Path{.PathType__ = oxbeam1::PathType::TARN, .Tarn__ = std::move(text)};
}
oxbeam1::Path Local(std::string text) {
  return oxbeam1::Path{.PathType__ = oxbeam1::PathType::LOCAL, .Local__ = std::move(text)};
}
// Different numbers give different IDs. The fixture's helpers use 90 to 92, so tests pick other
// numbers to keep their own handles and operations apart.
oxbeam1::OpID Op(uint8_t n) {
  oxbeam1::OpID id{};
  id[0] = n;
  return id;
}

// The leading slash is optional, the folder-list name is matched with its case, and a folder name
// must follow it. Empty components survive the split: "/public/u1//b/" gives "u1", "", "b", "". A
// path whose type is set but whose value is not fails with a message naming the field.
TEST(RemotePathTest, TheFolderListNamePicksTheTypeAndTheRestStays) {
  struct Case {
    oxbeam1::Path path;
    std::string error;  // empty: parses
    std::vector<std::string> components;
    tlf::Type type = tlf::Type::Unknown;
  };
  const Case cases[] = {
      {Remote("/private/u1/a"), "", {"u1", "a"}, tlf::Type::Private},
      {Remote("private/u1"), "", {"u1"}, tlf::Type::Private},
      {Remote("/public/u1//b/"), "", {"u1", "", "b", ""}, tlf::Type::Public},
      {Remote("/team/tarn"), "", {"tarn"}, tlf::Type::SingleTeam},
      {Remote("/private"), "Invalid remote path"},
      {Remote("/Private/u1"), "Invalid remote path"},
      {Remote("/shared/u1"), "Invalid remote path"},
      {Local("/tmp/x"), "Only remote paths are supported for this operation"},
      {oxbeam1::Path{.PathType__ = oxbeam1::PathType::TARN}, "unexpected nil value for Tarn__"},
      {oxbeam1::Path{.PathType__ = oxbeam1::PathType::LOCAL}, "unexpected nil value for Local__"},
  };
  for (const Case& c : cases) {
    base::Result<remotePathParts> r = remotePath(c.path);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << c.error;
      EXPECT_EQ(r.error().Message(), c.error);
      // A failed result holds no components or type to compare.
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->components, c.components);
    EXPECT_EQ(r->type, c.type);
  }
}

TEST(ZevedaDUErrorTest, CrossesTheProtocolAsAGenericStatus) {
  const base::Error err = errNoSuchHandle();
  // ToStatus belongs to the concrete error type, so the test must first get that type back out of
  // the base::Error.
  const auto* e = base::errorAs<zevedaDUError>(err);
  ASSERT_NE(e, nullptr);
  const oxbeam1::Status s = e->ToStatus();
  EXPECT_EQ(s.Code, 218);
  // Name and Desc both carry the message text.
  EXPECT_EQ(s.Name, "No such handle");
  EXPECT_EQ(s.Desc, "No such handle");
}

// Sizes of 2 GiB and more keep all their bits, on the wire too, where a size
// is a plain MessagePack integer in its shortest form.
TEST(SetStatTest, SizesKeepTheirHighBits) {
  struct Case {
    uint64_t size;
    std::string wire;  // the encoded size, in hex
  };
  // The cases step through the integer widths: 12 fits in a single byte, 2^31 - 1 is ce and four
  // bytes, 3 * 2^30 (c0000000) is past a signed 32-bit value but still fits those four, and 5 *
  // 2^30 + 7 (140000007) needs cf and eight bytes.
  const Case cases[] = {
      {12, "0c"},
      {(uint64_t{1} << 31) - 1, "ce7fffffff"},
      {uint64_t{3} << 30, "cec0000000"},
      {(uint64_t{5} << 30) + 7, "cf0000000140000007"},
  };
  const codec::MsgpackHandle handle;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    libtarn::EntryInfo info;
    info.Size = c.size;
    const oxbeam1::Dirent d = setStat(info);
    // The entry's size is unsigned and the protocol's is signed, hence the cast.
    EXPECT_EQ(d.Size, static_cast<int64_t>(c.size));

    base::Bytes wire;
    codec::Encoder encoder(handle, &wire);
    ASSERT_FALSE(encoder.Encode(d));
    std::string hex;
    for (uint8_t b : wire.span()) hex += base::Format("%02x", b);
    // a4 marks a string of four bytes. Searching for key and value together keeps a match from
    // coming from some other field's bytes.
    EXPECT_NE(hex.find("a473697a65" + c.wire), std::string::npos) << hex;  // "size" and its value
    oxbeam1::Dirent back;
    codec::Decoder decoder(handle, wire.span());
    ASSERT_FALSE(decoder.Decode(&back));
    // Comparing the whole entry shows that the other fields survive the round trip as well.
    EXPECT_EQ(back, d);
  }
}

// Each test gets a file system of its own, started through libtarn::Init with in-memory servers
// and the local user "u1", and a temporary directory that also holds the local files of the copy
// tests.
class ZevedaDUTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, but TearDown still runs and must cope with members
  // that were not set.
  void SetUp() override {
    char tmpl[] = "/tmp/tarn-zevedadu-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // mkdtemp has replaced the X's in place, so tmpl is the real directory name only from here on.
    root_ = tmpl;
    libtarn::InitParams params = libtarn::DefaultInitParams(*env_);
    params.BServerAddr = "memory";
    params.MDServerAddr = "memory";
    params.LocalUser = "u1";
    params.LocalFavoriteStorage = "memory";
    params.StorageRoot = root_ + "/storage";
    base::Result<std::shared_ptr<libtarn::Config>> c =
        libtarn::Init(kCtx, env_, params, nullptr, nullptr, logger::NewNull());
    ASSERT_TRUE(c.ok()) << c.error().Message();
    config_ = *c;
    server_ = std::make_shared<ZevedaDU>(*config_);
  }
  // The order matters: the server keeps a reference to the registry and joins its threads when it
  // goes, so it goes before the registry is shut down. The directory is removed last, once nothing
  // uses the storage in it.
  void TearDown() override {
    server_.reset();
    // Null when Init failed in SetUp.
    if (config_) {
      const base::Error err = libtarn::Shutdown(kCtx, *config_);
      EXPECT_FALSE(err) << err.Message();
    }
    std::filesystem::remove_all(root_);
  }

  // Runs an asynchronous operation to its end.
  base::Error Finish(const oxbeam1::OpID& id, base::Error started) {
    // An operation that did not start has nothing to wait for, and waiting would hide the real
    // error behind "No such handle".
    if (started) return started;
    return server_->ZevedaDUWait(kCtx, id);
  }
  // Works for files that do not exist yet. The close matters as much as the write, since it syncs.
  // A failed assertion leaves only this helper, and the calling test goes on.
  void WriteFile(const std::string& path, const std::string& data) {
    ASSERT_FALSE(server_->ZevedaDUOpen(kCtx, {.OpID = Op(90), .Dest = Remote(path), .Flags = oxbeam1::OpenFlags::WRITE}));
    ASSERT_FALSE(server_->ZevedaDUWrite(kCtx, {.OpID = Op(90), .Offset = 0, .Content = base::Bytes::FromString(data)}));
    ASSERT_FALSE(server_->ZevedaDUClose(kCtx, Op(90)));
  }
  // Failures come back as text in angle brackets, so a comparison with the expected content fails
  // and shows the cause. Only the first 65536 bytes are read, enough for the short contents used
  // here.
  std::string ReadFile(const std::string& path) {
    if (server_->ZevedaDUOpen(kCtx, {.OpID = Op(91), .Dest = Remote(path), .Flags = oxbeam1::OpenFlags::EXISTING})) {
      return "<missing>";
    }
    base::Result<oxbeam1::FileContent> c = server_->ZevedaDURead(kCtx, {.OpID = Op(91), .Offset = 0, .Size = 1 << 16});
    (void)server_->ZevedaDUClose(kCtx, Op(91));  // read-only: nothing to sync
    return c.ok() ? std::string(c->Data.view()) : "<" + c.error().Message() + ">";
  }
  // The map makes comparisons independent of the order of the entries. A failed listing is
  // reported by the EXPECT and also yields an empty map, so a test that expects an empty folder
  // still fails on an error. Each call waits for its operation to end, which lets all calls share
  // one ID.
  std::map<std::string, oxbeam1::DirentType> List(const oxbeam1::Path& path, bool recursive = false) {
    const oxbeam1::OpID id = Op(92);
    base::Error err = recursive ? server_->ZevedaDUListRecursive(kCtx, {.OpID = id, .Path = path})
                                : server_->ZevedaDUList(kCtx, {.OpID = id, .Path = path});
    EXPECT_FALSE(Finish(id, err));
    base::Result<oxbeam1::ZevedaDUListResult> r = server_->ZevedaDUReadList(kCtx, id);
    std::map<std::string, oxbeam1::DirentType> out;
    if (!r.ok()) return out;
    for (const auto& d : r->Entries) out[d.Name] = d.DirentType;
    return out;
  }

  std::shared_ptr<libtarn::testing::NoServiceEnvironment> env_ = std::make_shared<libtarn::testing::NoServiceEnvironment>();
  std::shared_ptr<libtarn::Config> config_;
  std::shared_ptr<ZevedaDU> server_;
  std::string root_;
};

TEST_F(ZevedaDUTest, StatOfAFolderRootMakesTheFolderAndShowsADirectory) {
  base::Result<oxbeam1::Dirent> d = server_->ZevedaDUStat(kCtx, Remote("/private/u1"));
  ASSERT_TRUE(d.ok()) << d.error().Message();
  EXPECT_EQ(d->DirentType, oxbeam1::DirentType::DIR);
  // setStat fills in no name, so a stat result has an empty one.
  EXPECT_EQ(d->Name, "");
  EXPECT_EQ(server_->ZevedaDUStat(kCtx, Remote("private/u1"))->DirentType, oxbeam1::DirentType::DIR);
  // Only the folder itself is made on demand; a missing entry below it is an error.
  EXPECT_FALSE(server_->ZevedaDUStat(kCtx, Remote("/private/u1/none")).ok());
  EXPECT_EQ(server_->ZevedaDUStat(kCtx, Local("/tmp")).error().Message(),
            "Only remote paths are supported for this operation");
}

TEST_F(ZevedaDUTest, HandlesReadAndWriteUntilClosed) {
  const oxbeam1::OpID id = Op(1);
  // The file does not exist yet: an open with empty flags makes it.
  ASSERT_FALSE(server_->ZevedaDUOpen(kCtx, {.OpID = id, .Dest = Remote("/private/u1/a.txt"), .Flags = {}}));
  ASSERT_FALSE(server_->ZevedaDUWrite(kCtx, {.OpID = id, .Offset = 0, .Content = base::Bytes::FromString("hello")}));

  struct Case {
    int64_t offset;
    int32_t size;
    std::string want;
  };
  // The file holds five bytes. Asking for 10 from offset 0 gives all five, 3 from offset 1 gives
  // "ell", and reads at the end (5) or past it (9) succeed with no data.
  for (const Case& c : {Case{0, 10, "hello"}, Case{1, 3, "ell"}, Case{5, 4, ""}, Case{9, 4, ""}}) {
    base::Result<oxbeam1::FileContent> r = server_->ZevedaDURead(kCtx, {.OpID = id, .Offset = c.offset, .Size = c.size});
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->Data.view(), c.want) << c.offset;
  }
  EXPECT_FALSE(server_->ZevedaDURead(kCtx, {.OpID = id, .Offset = 0, .Size = -1}).ok());
  // 1 << 30 is 1 GiB, above the 64 MiB limit. Neither refusal harms the handle, which the next
  // line still closes normally.
  EXPECT_FALSE(server_->ZevedaDURead(kCtx, {.OpID = id, .Offset = 0, .Size = 1 << 30}).ok());
  ASSERT_FALSE(server_->ZevedaDUClose(kCtx, id));
  // The first close took the handle out of the table, so the ID is unknown to a second close and
  // to a read.
  EXPECT_EQ(server_->ZevedaDUClose(kCtx, id).Message(), "No such handle");
  EXPECT_EQ(server_->ZevedaDURead(kCtx, {.OpID = id, .Offset = 0, .Size = 1}).error().Message(), "No such handle");
  // Read through a new handle, so the content must have outlived the one that wrote it.
  EXPECT_EQ(ReadFile("/private/u1/a.txt"), "hello");

  // REPLACE truncates a file and leaves a directory alone.
  ASSERT_FALSE(server_->ZevedaDUOpen(
      kCtx, {.OpID = Op(2), .Dest = Remote("/private/u1/a.txt"), .Flags = oxbeam1::OpenFlags::REPLACE}));
  ASSERT_FALSE(server_->ZevedaDUClose(kCtx, Op(2)));
  EXPECT_EQ(ReadFile("/private/u1/a.txt"), "");
  ASSERT_FALSE(server_->ZevedaDUOpen(
      kCtx, {.OpID = Op(3), .Dest = Remote("/private/u1/d"), .Flags = oxbeam1::OpenFlags::DIRECTORY}));
  ASSERT_FALSE(server_->ZevedaDUClose(kCtx, Op(3)));
  // Gives the directory an entry whose loss would show if REPLACE emptied it.
  WriteFile("/private/u1/d/inner", "x");
  ASSERT_FALSE(server_->ZevedaDUOpen(
      kCtx, {.OpID = Op(4), .Dest = Remote("/private/u1/d"), .Flags = oxbeam1::OpenFlags::REPLACE}));
  ASSERT_FALSE(server_->ZevedaDUClose(kCtx, Op(4)));
  // The one entry is "inner", still there after the REPLACE.
  EXPECT_EQ(List(Remote("/private/u1/d")).size(), 1u);
  EXPECT_TRUE(server_->ZevedaDUOpen(
      kCtx, {.OpID = Op(5), .Dest = Remote("/private/u1/none"), .Flags = oxbeam1::OpenFlags::EXISTING}));
}

// Starts from a written file, because SetStat and Rename both work on entries that exist.
TEST_F(ZevedaDUTest, SetStatRenameAndRemove) {
  WriteFile("/private/u1/run", "#!");
  struct Case {
    oxbeam1::DirentType flag;
    oxbeam1::DirentType want;
  };
  // The order of the cases matters, as each starts from the state the last one left. DIR comes
  // after EXEC so that a flag with no meaning here is seen to leave the executable bit set, and
  // FILE then clears it.
  for (const Case& c : {Case{oxbeam1::DirentType::EXEC, oxbeam1::DirentType::EXEC},
                        Case{oxbeam1::DirentType::DIR, oxbeam1::DirentType::EXEC},
                        Case{oxbeam1::DirentType::FILE, oxbeam1::DirentType::FILE}}) {
    ASSERT_FALSE(server_->ZevedaDUSetStat(kCtx, {.Dest = Remote("/private/u1/run"), .Flag = c.flag}));
    EXPECT_EQ(server_->ZevedaDUStat(kCtx, Remote("/private/u1/run"))->DirentType, c.want);
  }
  ASSERT_FALSE(server_->ZevedaDURename(kCtx, {.Src = Remote("/private/u1/run"), .Dest = Remote("/private/u1/go")}));
  EXPECT_EQ(ReadFile("/private/u1/go"), "#!");
  // A local source is refused when its parent is resolved, before any rename.
  EXPECT_EQ(server_->ZevedaDURename(kCtx, {.Src = Local("/tmp/a"), .Dest = Remote("/private/u1/b")}).Message(),
            "Only remote paths are supported for this operation");
  ASSERT_FALSE(Finish(Op(6), server_->ZevedaDURemove(kCtx, {.OpID = Op(6), .Path = Remote("/private/u1/go")})));
  // An empty folder also shows that the rename left nothing behind under the old name "run".
  EXPECT_TRUE(List(Remote("/private/u1")).empty());
}

// A listing has two parts that are collected separately: its outcome, which one wait takes, and
// its entries, which one ZevedaDUReadList takes.
TEST_F(ZevedaDUTest, ListingsAreCollectedOnceAndWaitsOnce) {
  WriteFile("/private/u1/f", "1");
  ASSERT_FALSE(server_->ZevedaDUOpen(
      kCtx, {.OpID = Op(7), .Dest = Remote("/private/u1/sub"), .Flags = oxbeam1::OpenFlags::DIRECTORY}));
  ASSERT_FALSE(server_->ZevedaDUClose(kCtx, Op(7)));
  WriteFile("/private/u1/sub/g", "2");

  EXPECT_EQ(List(Remote("/private/u1")), (std::map<std::string, oxbeam1::DirentType>{
                                              {"f", oxbeam1::DirentType::FILE}, {"sub", oxbeam1::DirentType::DIR}}));
  // Listing a file gives a single entry, the file itself under its own name.
  EXPECT_EQ(List(Remote("/private/u1/sub/g")), (std::map<std::string, oxbeam1::DirentType>{
                                                    {"g", oxbeam1::DirentType::FILE}}));
  // The three are "f", "sub" and the "g" inside "sub".
  EXPECT_EQ(List(Remote("/private/u1"), true).size(), 3u);
  // A path with only the folder-list name lists the user's folders, each shown as a directory.
  EXPECT_EQ(List(Remote("/private")), (std::map<std::string, oxbeam1::DirentType>{
                                          {"u1", oxbeam1::DirentType::DIR}}));

  const oxbeam1::OpID id = Op(8);
  ASSERT_FALSE(server_->ZevedaDUList(kCtx, {.OpID = id, .Path = Remote("/private/u1")}));
  ASSERT_FALSE(server_->ZevedaDUWait(kCtx, id));
  // The first wait took the outcome and the operation's entry with it.
  EXPECT_EQ(server_->ZevedaDUWait(kCtx, id).Message(), "No such handle");
  EXPECT_EQ(server_->ZevedaDUCheck(kCtx, id).value(), 0);  // the handle with the result stays
  ASSERT_TRUE(server_->ZevedaDUReadList(kCtx, id).ok());
  // The entries are handed out once; a second call finds none.
  EXPECT_EQ(server_->ZevedaDUReadList(kCtx, id).error().Message(), "Async result not found");
  ASSERT_FALSE(server_->ZevedaDUCancel(kCtx, id));
  // After the cancel nothing is kept under the ID, so a check no longer finds it.
  EXPECT_EQ(server_->ZevedaDUCheck(kCtx, id).error().Message(), "Async result not found");
  EXPECT_EQ(server_->ZevedaDUWait(kCtx, Op(99)).Message(), "No such handle");

  // A finished operation not yet waited for is still listed and checked.
  const oxbeam1::OpID failing = Op(9);
  // The start succeeds although the path is local: the path is looked at on the operation's own
  // thread, so the error reaches the caller through the wait.
  ASSERT_FALSE(server_->ZevedaDUList(kCtx, {.OpID = failing, .Path = Local("/tmp")}));
  base::Result<base::List<oxbeam1::OpDescription>> ops = server_->ZevedaDUGetOps(kCtx);
  ASSERT_TRUE(ops.ok());
  // Holds whether or not the thread has ended yet, since the entry stays until it is waited for.
  // The count of one also shows that the earlier operations have all left the table.
  ASSERT_EQ(ops->size(), 1u);
  EXPECT_EQ((*ops)[0].AsyncOp__, oxbeam1::AsyncOps::LIST);
  EXPECT_EQ(server_->ZevedaDUCheck(kCtx, failing).value(), 0);
  EXPECT_EQ(server_->ZevedaDUWait(kCtx, failing).Message(), "Only remote paths are supported for this operation");
  // A failed listing stores no entries.
  EXPECT_EQ(server_->ZevedaDUReadList(kCtx, failing).error().Message(), "Async result not found");
}

// Each step builds on the files left by those before it, so the order of the steps must be kept.
TEST_F(ZevedaDUTest, CopiesAndMovesWithinTheDriveAndWithLocalFiles) {
  WriteFile("/private/u1/f", "data");
  ASSERT_FALSE(server_->ZevedaDUOpen(
      kCtx, {.OpID = Op(10), .Dest = Remote("/private/u1/tree"), .Flags = oxbeam1::OpenFlags::DIRECTORY}));
  ASSERT_FALSE(server_->ZevedaDUClose(kCtx, Op(10)));
  WriteFile("/private/u1/tree/leaf", "leaf");

  ASSERT_FALSE(Finish(Op(11), server_->ZevedaDUCopy(kCtx, {.OpID = Op(11), .Src = Remote("/private/u1/f"),
                                                            .Dest = Remote("/private/u1/f2")})));
  EXPECT_EQ(ReadFile("/private/u1/f2"), "data");
  // One entry: a directory copies as an empty directory.
  ASSERT_FALSE(Finish(Op(12), server_->ZevedaDUCopy(kCtx, {.OpID = Op(12), .Src = Remote("/private/u1/tree"),
                                                            .Dest = Remote("/private/u1/flat")})));
  // "flat" must exist for this to pass, because List also expects the listing itself to succeed.
  EXPECT_TRUE(List(Remote("/private/u1/flat")).empty());
  ASSERT_FALSE(Finish(Op(13), server_->ZevedaDUCopyRecursive(kCtx, {.OpID = Op(13),
                                                                     .Src = Remote("/private/u1/tree"),
                                                                     .Dest = Remote("/private/u1/deep")})));
  // Unlike the plain copy above, the recursive one brings the directory's entries along.
  EXPECT_EQ(ReadFile("/private/u1/deep/leaf"), "leaf");

  // Moving a directory with entries copies it empty, then fails removing it.
  EXPECT_TRUE(Finish(Op(14), server_->ZevedaDUMove(kCtx, {.OpID = Op(14), .Src = Remote("/private/u1/tree"),
                                                           .Dest = Remote("/private/u1/moved")})));
  EXPECT_TRUE(List(Remote("/private/u1/moved")).empty());
  // The failed move loses nothing: the source still has its entry.
  EXPECT_EQ(ReadFile("/private/u1/tree/leaf"), "leaf");

  // To and from this machine.
  const std::string local = root_ + "/out.txt";
  ASSERT_FALSE(Finish(Op(15), server_->ZevedaDUCopy(kCtx, {.OpID = Op(15), .Src = Remote("/private/u1/f"),
                                                            .Dest = Local(local)})));
  std::ifstream in(local);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "data");
  // A move is a copy followed by removing the source, here across the border between local and
  // remote, so both ends are checked below.
  ASSERT_FALSE(Finish(Op(16), server_->ZevedaDUMove(kCtx, {.OpID = Op(16), .Src = Local(local),
                                                            .Dest = Remote("/private/u1/back")})));
  EXPECT_EQ(ReadFile("/private/u1/back"), "data");
  EXPECT_FALSE(std::filesystem::exists(local));
  ASSERT_FALSE(Finish(Op(17), server_->ZevedaDUCopyRecursive(kCtx, {.OpID = Op(17),
                                                                     .Src = Remote("/private/u1/tree"),
                                                                     .Dest = Local(root_ + "/tree")})));
  // The local directory did not exist before; the recursive copy made it and the file in it.
  EXPECT_TRUE(std::filesystem::exists(root_ + "/tree/leaf"));
}

// A facade whose listings wait for their context to end and whose reads wait
// for the test, so that operations can be seen and cancelled while they run.
class StallingTARNOps : public libtarn::testing::FakeTARNOps {
 public:
  base::Result<std::map<std::string, libtarn::EntryInfo>> GetDirChildren(const base::Context& ctx,
                                                                        const libtarn::NodePtr&) override {
    // Tells the test that the operation is now inside the listing, so that a cancel or shutdown is
    // sure to meet it under way.
    listing.Set();
    (void)ctx.Done().WaitFor(base::kMinute * 10);
    // Set only once the wait is over, so a test that finds it set knows that the listing did not
    // outlast the call being tested.
    listed.Set();
    // If the ten minutes ran out instead, the context has no error, and this message tells that
    // case from a cancellation.
    return ctx.Err() ? ctx.Err() : base::NewError("never cancelled");
  }
  // Unlike the listing this ignores its context, so only the release event, or the time limit,
  // ends it.
  base::Result<int64_t> Read(const base::Context&, const libtarn::NodePtr&, std::span<uint8_t>, int64_t) override {
    reading.Set();
    (void)release.WaitFor(base::kMinute * 10);
    // Zero bytes read is a success with empty data.
    return int64_t{0};
  }
  base::Event listing;
  base::Event listed;
  base::Event reading;
  // Set by the test, or by the fixture's destructor so that no read stays stuck when a test ends
  // early.
  base::Event release;
};

// Uses a local registry in place of a full Init, because the stalling facade stands in for the
// whole file system.
class ZevedaDUStallTest : public ::testing::Test {
 protected:
  // The members, the server among them, are built before this body runs. The facade still takes
  // effect, as the server's constructor keeps only its logger and the registry.
  ZevedaDUStallTest() { config_->SetTARNOps(ops_); }
  ~ZevedaDUStallTest() override {
    // Comes first, so that a read still waiting in the facade can return.
    ops_->release.Set();
    // An operation may still be on its way out of the stalling facade, which
    // goes with this fixture.
    if (server_) server_->ShutdownBackgroundWork();
    server_.reset();
    // Detached only after the server is gone, when no operation can call the facade any more.
    config_->SetTARNOps(nullptr);
  }
  std::shared_ptr<libtarn::ConfigLocal> config_ = libtarn::testing::MakeLocalConfig("u1");
  std::shared_ptr<StallingTARNOps> ops_ = std::make_shared<StallingTARNOps>();
  // Declared after config_ because it keeps a reference to it: members are built in this order and
  // destroyed in reverse.
  std::shared_ptr<ZevedaDU> server_ = std::make_shared<ZevedaDU>(*config_);
};

TEST_F(ZevedaDUStallTest, ACancelEndsTheOperationAndItsWaiterGetsTheCancellation) {
  const oxbeam1::OpID id = Op(20);
  ASSERT_FALSE(server_->ZevedaDUList(kCtx, {.OpID = id, .Path = Remote("/private/u1")}));
  // Without this wait the cancel could come before the operation has reached the facade, and the
  // test would not show that a running one is interrupted.
  ASSERT_TRUE(ops_->listing.WaitFor(base::kSecond * 30));
  base::Error waited;
  // ZevedaDUWait blocks until the outcome arrives, so it needs a thread of its own. Whether it
  // finds the entry before the cancel removes it is left open.
  std::thread waiter([&] { waited = server_->ZevedaDUWait(kCtx, id); });
  ASSERT_FALSE(server_->ZevedaDUCancel(kCtx, id));
  // waited is written on the other thread and may be read only after this join.
  waiter.join();
  // A waiter that found the entry gets the operation's cancellation; one that
  // came after the cancel finds nothing. Neither sees a success.
  EXPECT_TRUE(waited.Message() == "context canceled" || waited.Message() == "No such handle") << waited.Message();
  EXPECT_EQ(server_->ZevedaDUCheck(kCtx, id).error().Message(), "Async result not found");
}

// At the registry's shutdown the operations under way are cancelled and
// waited for, and later ones are refused: none uses the registry after it.
TEST_F(ZevedaDUStallTest, ShutdownCancelsTheOperationsUnderWayAndWaitsForThem) {
  const oxbeam1::OpID id = Op(22);
  ASSERT_FALSE(server_->ZevedaDUList(kCtx, {.OpID = id, .Path = Remote("/private/u1")}));
  ASSERT_TRUE(ops_->listing.WaitFor(base::kSecond * 30));
  // Cancelling the context is what ends the listing, which would otherwise hold this call for ten
  // minutes.
  server_->ShutdownBackgroundWork();
  EXPECT_TRUE(ops_->listed.IsSet()) << "the shutdown returned while the listing still ran";
  // The shutdown leaves the operation's entry in the table, so its outcome can still be collected.
  EXPECT_EQ(server_->ZevedaDUWait(kCtx, id).Message(), "context canceled");

  const base::Error later = server_->ZevedaDUList(kCtx, {.OpID = Op(23), .Path = Remote("/private/u1")});
  // The refusal comes from the start itself and not through a wait, as no thread was made.
  EXPECT_EQ(later.Message(), "Shutdown happened");
  // A refused operation leaves no entry under its ID.
  EXPECT_EQ(server_->ZevedaDUCheck(kCtx, Op(23)).error().Message(), "Async result not found");
  server_->ShutdownBackgroundWork();  // nothing left to wait for
}

// The operations' threads belong to the server: one that goes without a
// shutdown cancels them and waits, so none runs on without it.
TEST_F(ZevedaDUStallTest, TheServersEndCancelsTheOperationsUnderWayAndWaitsForThem) {
  ASSERT_FALSE(server_->ZevedaDUList(kCtx, {.OpID = Op(24), .Path = Remote("/private/u1")}));
  ASSERT_TRUE(ops_->listing.WaitFor(base::kSecond * 30));
  // The fixture holds the only reference, so this runs the destructor. The facade stays alive in
  // ops_, and its events can still be looked at.
  server_.reset();
  EXPECT_TRUE(ops_->listed.IsSet()) << "the server went while the listing still ran";
}

TEST_F(ZevedaDUStallTest, AReadUnderWayIsListedWithItsHandlesPath) {
  const oxbeam1::OpID id = Op(21);
  ASSERT_FALSE(server_->ZevedaDUOpen(kCtx, {.OpID = id, .Dest = Remote("/private/u1/f"), .Flags = {}}));
  // A read blocks its caller, so it runs on a second thread while this one looks at the table. It
  // is listed under the ID of its handle.
  std::thread reader([&] { (void)server_->ZevedaDURead(kCtx, {.OpID = id, .Offset = 3, .Size = 8}); });
  ASSERT_TRUE(ops_->reading.WaitFor(base::kSecond * 30));
  base::Result<base::List<oxbeam1::OpDescription>> ops = server_->ZevedaDUGetOps(kCtx);
  ASSERT_TRUE(ops.ok());
  ASSERT_EQ(ops->size(), 1u);
  EXPECT_EQ((*ops)[0].AsyncOp__, oxbeam1::AsyncOps::READ);
  ASSERT_TRUE((*ops)[0].Read__.has_value());
  // The caller of the read gave only an ID and an offset; the path comes from the handle, as it
  // was given to the open.
  EXPECT_EQ((*ops)[0].Read__->Path, Remote("/private/u1/f"));
  EXPECT_EQ((*ops)[0].Read__->Offset, 3);
  ops_->release.Set();
  reader.join();
  // The read removes its entry before it returns, so after the join the table must be empty
  // without any wait or close.
  EXPECT_TRUE(server_->ZevedaDUGetOps(kCtx)->empty());
}

TEST_F(ZevedaDUTest, MakeOpidGivesFreshIDs) {
  base::Result<oxbeam1::OpID> a = server_->ZevedaDUMakeOpid(kCtx);
  base::Result<oxbeam1::OpID> b = server_->ZevedaDUMakeOpid(kCtx);
  ASSERT_TRUE(a.ok() && b.ok());
  // The IDs are drawn at random, so two in a row are expected to differ.
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace zevedadu
