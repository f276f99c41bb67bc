// The block and metadata server protocols against hand-typed tables of their
// wire form, kept apart from the descriptions so that they catch description
// errors: every method's full name, kind and argument keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/background.h"
#include "protocol/oxbeam1/block.h"
#include "protocol/oxbeam1/metadata.h"
#include "protocol/oxbeam1/testing/fake_client.h"
#include "protocol/oxbeam1/testing/wire_reader.h"

namespace oxbeam1 {
namespace {

using wiretest::ReadWire;
using wiretest::FakeClient;
using wiretest::WireValue;

struct MethodRow {
  std::string method;
  std::vector<std::string> keys;  // argument record keys, in the record's order
  bool has_result;
};

// The keys of the one record in a one-element argument array.
std::vector<std::string> ArgKeyList(const base::Bytes& arg) {
  auto wire = ReadWire(arg.span());
  if (!wire.ok() || wire->kind != WireValue::kArray || wire->items.size() != 1) return {"<not [record]>"};
  return wire->items[0].Keys();
}

std::vector<std::string> Sorted(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

template <typename Client>
void CheckStubs(const std::vector<MethodRow>& rows, const std::vector<std::function<void(Client&)>>& stubs) {
  ASSERT_EQ(rows.size(), stubs.size());
  auto fake = std::make_shared<FakeClient>();
  Client client(fake);
  for (size_t i = 0; i < rows.size(); ++i) {
    stubs[i](client);
    ASSERT_EQ(fake->sent.size(), i + 1);
    const FakeClient::Sent& sent = fake->sent.back();
    EXPECT_EQ(sent.method, rows[i].method);
    EXPECT_FALSE(sent.notify) << rows[i].method;  // every method of these protocols is a call
    EXPECT_EQ(ArgKeyList(sent.arg), Sorted(rows[i].keys)) << rows[i].method;
    EXPECT_EQ(sent.had_result_holder, rows[i].has_result) << rows[i].method;
  }
}

using base::testing::kCtx;

TEST(BlockProtocol, EveryMethodAsOnTheWire) {
  const std::vector<MethodRow> rows = {
      {"oxbeam.1.block.getSessionChallenge", {}, true},
      {"oxbeam.1.block.authenticateSession", {"signature"}, false},
      {"oxbeam.1.block.putBlock", {"bid", "folder", "blockKey", "buf"}, false},
      {"oxbeam.1.block.putBlockAgain", {"folder", "ref", "blockKey", "buf"}, false},
      {"oxbeam.1.block.getBlock", {"bid", "folder"}, true},
      {"oxbeam.1.block.addReference", {"folder", "ref"}, false},
      {"oxbeam.1.block.delReference", {"folder", "ref"}, false},
      {"oxbeam.1.block.archiveReference", {"folder", "refs"}, true},
      {"oxbeam.1.block.delReferenceWithCount", {"folder", "refs"}, true},
      {"oxbeam.1.block.archiveReferenceWithCount", {"folder", "refs"}, true},
      {"oxbeam.1.block.getUserQuotaInfo", {}, true},
      {"oxbeam.1.block.getTeamQuotaInfo", {"tid"}, true},
      {"oxbeam.1.block.blockPing", {}, true},
  };
  // Reached through the interface, as the block server client holds it.
  using C = BlockClient;
  const std::vector<std::function<void(C&)>> stubs = {
      [](C& c) { (void)c.GetSessionChallenge(kCtx); },
      [](C& c) { (void)c.AuthenticateSession(kCtx, "sig"); },
      [](C& c) { (void)c.PutBlock(kCtx, {}); },
      [](C& c) { (void)c.PutBlockAgain(kCtx, {}); },
      [](C& c) { (void)c.GetBlock(kCtx, {}); },
      [](C& c) { (void)c.AddReference(kCtx, {}); },
      [](C& c) { (void)static_cast<BlockInterface&>(c).DelReference(kCtx, {}); },
      [](C& c) { (void)c.ArchiveReference(kCtx, {}); },
      [](C& c) { (void)c.DelReferenceWithCount(kCtx, {}); },
      [](C& c) { (void)c.ArchiveReferenceWithCount(kCtx, {}); },
      [](C& c) { (void)c.GetUserQuotaInfo(kCtx); },
      [](C& c) { (void)c.GetTeamQuotaInfo(kCtx, TeamID("t")); },
      [](C& c) { (void)static_cast<BlockInterface&>(c).BlockPing(kCtx); },
  };
  CheckStubs(rows, stubs);
}

TEST(MetadataProtocol, EveryMethodAsOnTheWire) {
  const std::vector<std::string> tags = {"logTags"};
  const std::vector<MethodRow> rows = {
      {"oxbeam.1.metadata.getChallenge", {}, true},
      {"oxbeam.1.metadata.authenticate", {"signature"}, true},
      {"oxbeam.1.metadata.putMetadata", {"mdBlock", "readerKeyBundle", "writerKeyBundle", "logTags"}, false},
      {"oxbeam.1.metadata.getMetadata",
       {"folderID", "folderHandle", "branchID", "unmerged", "startRevision", "stopRevision", "logTags"},
       true},
      {"oxbeam.1.metadata.registerForUpdates", {"folderID", "currRevision", "logTags"}, false},
      {"oxbeam.1.metadata.pruneBranch", {"folderID", "branchID", "logTags"}, false},
      {"oxbeam.1.metadata.putKeys", {"keyHalves", "logTags"}, false},
      {"oxbeam.1.metadata.getKey", {"keyHalfID", "deviceKID", "logTags"}, true},
      {"oxbeam.1.metadata.deleteKey", {"uid", "deviceKID", "keyHalfID", "logTags"}, false},
      {"oxbeam.1.metadata.truncateLock", {"folderID"}, true},
      {"oxbeam.1.metadata.truncateUnlock", {"folderID"}, true},
      {"oxbeam.1.metadata.getFolderHandle", {"folderID", "signature", "challenge"}, true},
      {"oxbeam.1.metadata.getFoldersForRekey", {"deviceKID"}, false},
      {"oxbeam.1.metadata.ping", {}, false},
      {"oxbeam.1.metadata.ping2", {}, true},
      {"oxbeam.1.metadata.getLatestFolderHandle", {"folderID"}, true},
      {"oxbeam.1.metadata.getKeyBundles", {"folderID", "writerBundleID", "readerBundleID"}, true},
      {"oxbeam.1.metadata.getMerkleRoot", {"treeID", "seqNo"}, true},
      {"oxbeam.1.metadata.getMerkleRootLatest", {"treeID"}, true},
      {"oxbeam.1.metadata.getMerkleRootSince", {"treeID", "when"}, true},
      {"oxbeam.1.metadata.getMerkleNode", {"hash"}, true},
  };
  using C = MetadataClient;
  const std::vector<std::function<void(C&)>> stubs = {
      [](C& c) { (void)c.GetChallenge(kCtx); },
      [](C& c) { (void)c.Authenticate(kCtx, "sig"); },
      [](C& c) { (void)c.PutMetadata(kCtx, {}); },
      [](C& c) { (void)c.GetMetadata(kCtx, {}); },
      [](C& c) { (void)c.RegisterForUpdates(kCtx, {}); },
      [](C& c) { (void)c.PruneBranch(kCtx, {}); },
      [](C& c) { (void)c.PutKeys(kCtx, {}); },
      [](C& c) { (void)c.GetKey(kCtx, {}); },
      [](C& c) { (void)c.DeleteKey(kCtx, {}); },
      [](C& c) { (void)c.TruncateLock(kCtx, "f"); },
      [](C& c) { (void)c.TruncateUnlock(kCtx, "f"); },
      [](C& c) { (void)c.GetFolderHandle(kCtx, {}); },
      [](C& c) { (void)c.GetFoldersForRekey(kCtx, KID("k")); },
      [](C& c) { (void)c.Ping(kCtx); },
      [](C& c) { (void)c.Ping2(kCtx); },
      [](C& c) { (void)c.GetLatestFolderHandle(kCtx, "f"); },
      [](C& c) { (void)c.GetKeyBundles(kCtx, {}); },
      [](C& c) { (void)c.GetMerkleRoot(kCtx, {}); },
      [](C& c) { (void)c.GetMerkleRootLatest(kCtx, MerkleTreeID::TARN_PUBLIC); },
      [](C& c) { (void)c.GetMerkleRootSince(kCtx, {}); },
      [](C& c) { (void)c.GetMerkleNode(kCtx, "h"); },
  };
  CheckStubs(rows, stubs);
}

TEST(BlockProtocol, NoFieldCallSendsOneEmptyMap) {
  auto fake = std::make_shared<FakeClient>();
  BlockClient client(fake);
  (void)client.GetUserQuotaInfo(kCtx);
  (void)client.BlockPing(kCtx);
  (void)MetadataClient(fake).Ping2(kCtx);
  ASSERT_EQ(fake->sent.size(), 3u);
  const std::vector<std::string> methods = {"oxbeam.1.block.getUserQuotaInfo", "oxbeam.1.block.blockPing",
                                            "oxbeam.1.metadata.ping2"};
  for (size_t i = 0; i < methods.size(); ++i) {
    EXPECT_EQ(fake->sent[i].method, methods[i]);
    EXPECT_EQ(wiretest::Hex(fake->sent[i].arg.span()), "9180") << methods[i];  // [{}]
  }
}

TEST(BlockProtocol, OneFieldStubBuildsTheRecord) {
  auto fake = std::make_shared<FakeClient>();
  (void)BlockClient(fake).GetTeamQuotaInfo(kCtx, TeamID("team"));
  ASSERT_EQ(fake->sent.size(), 1u);
  auto wire = ReadWire(fake->sent[0].arg.span());
  ASSERT_TRUE(wire.ok());
  EXPECT_EQ(wire->items[0].Find("tid")->text, "team");
}

TEST(BlockProtocol, ReferenceCountReplyCarriesResultAndError) {
  auto fake = std::make_shared<FakeClient>();
  DowngradeReferenceRes res{.Completed = {BlockReferenceCount{.LiveCount = 2}}};
  fake->reply = wiretest::Encode(res);
  fake->error = base::NewError("partly failed");
  auto got = BlockClient(fake).DelReferenceWithCount(kCtx, {});
  EXPECT_EQ(got.error().Message(), "partly failed");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, res);

  // An error without a result gives the zero value beside it.
  fake->reply = base::Bytes();
  auto none = BlockClient(fake).ArchiveReferenceWithCount(kCtx, {});
  EXPECT_EQ(none.error().Message(), "partly failed");
  EXPECT_EQ(*none, DowngradeReferenceRes{});
}

TEST(MetadataProtocol, Ping2ReadsTheTimestamp) {
  auto fake = std::make_shared<FakeClient>();
  fake->reply = wiretest::Encode(PingResponse{.Timestamp = 1234});
  auto wire = ReadWire(fake->reply.span());
  EXPECT_EQ(wire->Keys(), std::vector<std::string>{"timestamp"});
  auto got = MetadataClient(fake).Ping2(kCtx);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Timestamp, 1234);
}

TEST(MetadataProtocol, KeyBundleResponseReadsCapitalKeys) {
  // {"WriterBundle": {"version": 3}, "ReaderBundle": {"bundle": bin[1]}}
  const std::vector<uint8_t> bytes = {0x82, 0xac, 'W', 'r', 'i', 't', 'e', 'r', 'B', 'u', 'n', 'd', 'l', 'e',
                                      0x81, 0xa7, 'v', 'e', 'r', 's', 'i', 'o', 'n', 0x03,
                                      0xac, 'R', 'e', 'a', 'd', 'e', 'r', 'B', 'u', 'n', 'd', 'l', 'e',
                                      0x81, 0xa6, 'b', 'u', 'n', 'd', 'l', 'e', 0xc4, 0x01, 0x09};
  auto fake = std::make_shared<FakeClient>();
  fake->reply = base::Bytes(bytes.data(), bytes.size());
  auto got = MetadataClient(fake).GetKeyBundles(kCtx, {});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->WriterBundle.Version, 3);
  EXPECT_EQ(got->ReaderBundle.Bundle, base::Bytes{9});
}

class RecordingMetadataUpdates : public MetadataUpdateInterface {
 public:
  base::Error FolderNeedsRekey(const base::Context&, const FolderNeedsRekeyArg& arg) override {
    calls.push_back("folderNeedsRekey " + arg.FolderID);
    return {};
  }
  base::Error FoldersNeedRekey(const base::Context&, const base::List<RekeyRequest>& requests) override {
    calls.push_back("foldersNeedRekey " + std::to_string(requests.size()));
    return {};
  }
  base::Error MetadataUpdate(const base::Context&, const MetadataUpdateArg& arg) override {
    calls.push_back("metadataUpdate " + arg.FolderID + " " + std::to_string(arg.Revision));
    return {};
  }
  std::vector<std::string> calls;
};

TEST(MetadataUpdateProtocol, ServedTable) {
  struct Row {
    std::string method;
    std::vector<std::string> keys;
  };
  const std::vector<Row> rows = {
      {"metadataUpdate", {"folderID", "revision"}},
      {"folderNeedsRekey", {"folderID", "revision"}},
      {"foldersNeedRekey", {"requests"}},
  };
  auto impl = std::make_shared<RecordingMetadataUpdates>();
  rpc::Protocol protocol = MetadataUpdateProtocol(impl);
  EXPECT_EQ(protocol.Name, "oxbeam.1.metadataUpdate");
  EXPECT_FALSE(protocol.WrapError);
  ASSERT_EQ(protocol.Methods.size(), rows.size());
  for (const Row& row : rows) {
    auto it = protocol.Methods.find(row.method);
    ASSERT_NE(it, protocol.Methods.end()) << row.method;
    EXPECT_EQ(it->second.MethodType, rpc::KindCall) << row.method;
    rpc::Holder holder = it->second.MakeArg();
    EXPECT_EQ(ArgKeyList(wiretest::EncodeRef(holder.value())), Sorted(row.keys)) << row.method;
  }
}

}  // namespace
}  // namespace oxbeam1
