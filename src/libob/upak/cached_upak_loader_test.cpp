#include "libob/upak/cached_upak_loader.h"

#include <gtest/gtest.h>

#include "libob/errors/identify_errors.h"
#include "libob/sigchain/testing/link_builder.h"
#include "libob/upak/upak_test_fixture.h"

namespace libob {
namespace {

using testing::UPAKLoaderTest;

TEST_F(UPAKLoaderTest, FreshnessWindow) {
  struct Case {
    std::string name;
    base::Duration age;
    bool zero_cached_at;
    CachedUserLoadInfo want;
  };
  const CachedUserLoadInfo fresh{.InCache = true};
  const CachedUserLoadInfo revalidated{.InCache = true, .TimedOut = true, .LoadedLeaf = true};
  const std::vector<Case> cases = {
      {"599 s", 599 * base::kSecond, false, fresh},
      {"exactly 600 s", 600 * base::kSecond, false, fresh},
      {"601 s", 601 * base::kSecond, false, revalidated},
      {"never cached", base::Duration(), true, revalidated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loader_ = MakeLoader(CachedUPAKLoader::kFreshness);
    Prime(3);
    if (c.zero_cached_at) {
      auto record = std::make_shared<UPAKRecord>(Record(3));
      ASSERT_FALSE(loader_->putUPAKToCache(t_.g().GetNetContext(), record));
    }
    t_.clock().Advance(c.age);
    leaf_lookups_ = 0;
    CachedUserLoadInfo info;
    base::Result<UPAKLoaded<UPAKRecord>> res = LoadWith(Arg(), &info);
    ASSERT_TRUE(res.ok()) << res.error().Message();
    ASSERT_NE(res->upak, nullptr);
    EXPECT_EQ(res->upak->Uvv.SigChain, 3);
    EXPECT_EQ(info, c.want);
    EXPECT_EQ(user_loads_, 0);
    EXPECT_EQ(leaf_lookups_, c.want.LoadedLeaf ? 1 : 0);
  }
}

// A stale or force-polled record is checked against the merkle leaf; only a
// moved chain or a reset account costs a full load.
TEST_F(UPAKLoaderTest, RevalidationOutcomes) {
  struct Case {
    std::string name;
    std::optional<MerkleUserLeaf> leaf;
    bool force_poll;
    CachedUserLoadInfo want;
    bool evicted;
  };
  const CachedUserLoadInfo polled{.InCache = true, .TimedOut = true, .LoadedLeaf = true};
  const CachedUserLoadInfo reloaded{
      .InCache = true, .TimedOut = true, .StaleVersion = true, .LoadedLeaf = true, .LoadedUser = true};
  const std::vector<Case> cases = {
      {"unchanged after poll", Leaf(3), true, polled, false},
      {"chain moved", Leaf(4), false, reloaded, false},
      {"no public chain", [this] { MerkleUserLeaf l = Leaf(3); l.public_.reset(); return l; }(), false, reloaded,
       false},
      {"account reset", Leaf(3, false), false, reloaded, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loader_ = MakeLoader(CachedUPAKLoader::kFreshness);
    Prime(3);
    records_ = {Record(4)};
    exports_ = 0;
    last_request_.reset();
    leaf_ = c.leaf;
    t_.clock().Advance(c.force_poll ? base::kSecond : 11 * base::kMinute);
    // Whether the old record was gone from memory and disk by the load.
    bool saw_evicted = false;
    on_load_ = [&] {
      saw_evicted = !OnDisk().has_value() &&
                    loader_->getCachedUPAK(t_.g().GetNetContext(), uid_, nullptr).first == nullptr;
    };
    LoadUserArg arg = Arg();
    arg.force_poll = c.force_poll;
    CachedUserLoadInfo info;
    base::Result<UPAKLoaded<UPAKRecord>> res = LoadWith(arg, &info);
    ASSERT_TRUE(res.ok()) << res.error().Message();
    EXPECT_EQ(info, c.want);
    EXPECT_EQ(user_loads_, c.want.LoadedUser ? 1 : 0);
    const int64_t want_seqno = c.want.LoadedUser ? 4 : 3;
    EXPECT_EQ(res->upak->Uvv.SigChain, want_seqno);
    // The cached record's time is now, in memory and on disk.
    EXPECT_EQ(OnDisk()->Uvv.CachedAt, t_.clock().Now().UnixMilli());
    EXPECT_EQ(OnDisk()->Uvv.SigChain, want_seqno);
    if (c.want.LoadedUser) {
      // The leaf that was fetched goes to the load, which then needs no other.
      ASSERT_TRUE(last_request_ && last_request_->MerkleLeaf);
      EXPECT_EQ(last_request_->MerkleLeaf->eldest, c.leaf->eldest);
    }
    EXPECT_EQ(saw_evicted, c.evicted);
    on_load_ = nullptr;
  }
}

TEST_F(UPAKLoaderTest, FailedLeafFetchKeepsTheEntry) {
  Prime(3);
  t_.clock().Advance(11 * base::kMinute);
  leaf_err_ = base::NewError("merkle down");
  base::Result<UPAKLoaded<UPAKRecord>> res = LoadWith(Arg());
  EXPECT_EQ(res.error().Message(), "merkle down");
  EXPECT_FALSE(res.has_value());
  EXPECT_EQ(user_loads_, 0);
  // Still there for a caller that takes a stale record.
  LoadUserArg stale = Arg();
  stale.stale_ok = true;
  base::Result<UPAKLoaded<UPAKRecord>> again = LoadWith(stale);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->upak->Uvv.SigChain, 3);
}

TEST_F(UPAKLoaderTest, LoadFlags) {
  Prime(3);
  t_.clock().Advance(11 * base::kMinute);
  records_ = {Record(5)};
  exports_ = 0;

  LoadUserArg stale = Arg();
  stale.stale_ok = true;
  CachedUserLoadInfo info;
  base::Result<UPAKLoaded<UPAKRecord>> res = LoadWith(stale, &info);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(info, (CachedUserLoadInfo{.InCache = true}));
  EXPECT_EQ(res->upak->Uvv.SigChain, 3);
  EXPECT_EQ(leaf_lookups_, 0);

  // ForceReload skips the cache but puts what it loaded.
  LoadUserArg reload = Arg();
  reload.force_reload = true;
  info = {};
  res = LoadWith(reload, &info);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(info, (CachedUserLoadInfo{.LoadedUser = true}));
  EXPECT_EQ(res->upak->Uvv.SigChain, 5);
  EXPECT_EQ(OnDisk()->Uvv.SigChain, 5);
  info = {};
  res = LoadWith(Arg(), &info);
  EXPECT_EQ(info, (CachedUserLoadInfo{.InCache = true}));
  EXPECT_EQ(leaf_lookups_, 0);

  // CachedOnly never loads a user that is not cached.
  loader_->Invalidate(t_.g().GetNetContext(), uid_);
  LoadUserArg cached_only = Arg();
  cached_only.cached_only = true;
  user_loads_ = 0;
  res = LoadWith(cached_only);
  ASSERT_TRUE(base::isType<UserNotFoundError>(res.error()));
  EXPECT_EQ(res.error().Message(), UserNotFoundError(uid_, "no cached user found").Message());
  EXPECT_EQ(user_loads_, 0);
}

TEST_F(UPAKLoaderTest, DiskCache) {
  Prime(3);
  // A v1 record is dropped whenever a current one is written.
  ASSERT_FALSE(t_.g().GetLocalDb()->PutRaw(culDBKeyV1(uid_), base::AsBytes(std::string_view("{}"))));
  ASSERT_FALSE(loader_->PutUserToCache(t_.g().GetNetContext(), *FakeLoadUser(t_.g(), LoadUserRequest()).first));
  base::Result<DbValue> v1 = t_.g().GetLocalDb()->GetRaw(culDBKeyV1(uid_));
  ASSERT_TRUE(v1.ok());
  EXPECT_FALSE(v1->has_value());
  EXPECT_EQ(culDBKeyV2(uid_), (DbKey{.Typ = 0xdf, .Key = "2:" + uid_.String()}));

  // Survives a new process: a new loader reads it from disk into memory.
  loader_ = MakeLoader(CachedUPAKLoader::kFreshness);
  CachedUserLoadInfo info;
  base::Result<UPAKLoaded<UPAKRecord>> res = LoadWith(Arg(), &info);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(info, (CachedUserLoadInfo{.InDiskCache = true}));
  EXPECT_EQ(res->upak->Current.Username, "alice");
  info = {};
  res = LoadWith(Arg(), &info);
  EXPECT_EQ(info, (CachedUserLoadInfo{.InCache = true}));

  // An older minor version is a miss, and the next put replaces it.
  UPAKRecord old = Record(3);
  old.MinorVersion = oxbeam1::UPK2MinorVersion::V1;
  codec::JsonHandle h;
  base::Bytes json;
  codec::Encoder e(h, &json);
  ASSERT_FALSE(e.Encode(old));
  ASSERT_FALSE(t_.g().GetLocalDb()->PutRaw(culDBKeyV2(uid_), json));
  loader_ = MakeLoader(CachedUPAKLoader::kFreshness);
  info = {};
  user_loads_ = 0;
  res = LoadWith(Arg(), &info);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(info, (CachedUserLoadInfo{.LoadedUser = true}));
  EXPECT_EQ(OnDisk()->MinorVersion, CachedUPAKLoader::kCurrentMinorVersion);

  // A record that does not decode is a miss too.
  ASSERT_FALSE(t_.g().GetLocalDb()->PutRaw(culDBKeyV2(uid_), base::AsBytes(std::string_view("{\"uvv\":"))));
  loader_ = MakeLoader(CachedUPAKLoader::kFreshness);
  info = {};
  res = LoadWith(Arg(), &info);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(info, (CachedUserLoadInfo{.LoadedUser = true}));
  EXPECT_NE(t_.AllLogText().find("trouble accessing UserPlusKeysV2AllIncarnations cache"), std::string::npos);
}

TEST_F(UPAKLoaderTest, StaleRecordsAreRejected) {
  const base::Context& ctx = t_.g().GetNetContext();
  ASSERT_FALSE(loader_->putUPAKToCache(ctx, std::make_shared<UPAKRecord>(Record(5, 5))));
  struct Case {
    std::string name;
    int64_t sigchain, id;
    bool rejected;
  };
  const std::vector<Case> cases = {
      {"lower chain", 4, 9, true},
      {"lower id", 9, 4, true},
      {"equal", 5, 5, false},
      {"newer", 6, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t before = OnDisk()->Uvv.SigChain;
    base::Error err = loader_->putUPAKToCache(ctx, std::make_shared<UPAKRecord>(Record(c.sigchain, c.id)));
    if (c.rejected) {
      EXPECT_EQ(err.Message(), "stale object rejected");
      EXPECT_EQ(OnDisk()->Uvv.SigChain, before);
    } else {
      EXPECT_FALSE(err);
      EXPECT_EQ(OnDisk()->Uvv.SigChain, c.sigchain);
    }
  }
  // Only the memory map is compared: once it is cleared an older record
  // overwrites the disk copy.
  loader_->ClearMemory();
  EXPECT_FALSE(loader_->putUPAKToCache(ctx, std::make_shared<UPAKRecord>(Record(2, 2))));
  EXPECT_EQ(OnDisk()->Uvv.SigChain, 2);
}

TEST_F(UPAKLoaderTest, DisabledAndUncachedLoaders) {
  Prime(3);
  loader_->Disable();
  user_loads_ = 0;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(LoadWith(Arg()).ok());
  EXPECT_EQ(user_loads_, 2);
  EXPECT_TRUE(OnDisk().has_value());

  // The uncached loader writes nothing and its invalidation only logs.
  loader_->Invalidate(t_.g().GetNetContext(), uid_);
  ASSERT_FALSE(OnDisk().has_value());
  loader_ = MakeLoader(base::Duration(), false);
  user_loads_ = 0;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(LoadWith(Arg()).ok());
  EXPECT_EQ(user_loads_, 2);
  EXPECT_FALSE(OnDisk().has_value());
  ASSERT_FALSE(t_.g().GetLocalDb()->PutRaw(culDBKeyV2(uid_), base::AsBytes(std::string_view("{}"))));
  loader_->Invalidate(t_.g().GetNetContext(), uid_);
  EXPECT_TRUE(OnDisk().has_value());
  EXPECT_NE(t_.AllLogText().find("| CachedUPAKLoader#Invalidate(" + uid_.String() + ")"), std::string::npos);
}

TEST_F(UPAKLoaderTest, AnswersAndFailures) {
  // A record from the cache is a copy; a freshly loaded one is the cached object.
  base::Result<UPAKLoaded<UPAKRecord>> loaded = LoadWith(Arg());
  ASSERT_TRUE(loaded.ok());
  auto [cached, fresh] = loader_->getCachedUPAK(t_.g().GetNetContext(), uid_, nullptr);
  EXPECT_TRUE(fresh);
  EXPECT_EQ(loaded->upak, cached);
  base::Result<UPAKLoaded<UPAKRecord>> copy = LoadWith(Arg());
  ASSERT_TRUE(copy.ok());
  EXPECT_NE(copy->upak, cached);
  copy->upak->Current.Username = "changed";
  EXPECT_EQ(cached->Current.Username, "alice");

  // The user comes back only when asked for, and only from a load.
  loader_->Invalidate(t_.g().GetNetContext(), uid_);
  base::Result<UPAKLoaded<UPAKRecord>> full = loader_->loadWithInfo(Arg(), nullptr, nullptr, true);
  ASSERT_TRUE(full.ok());
  EXPECT_NE(full->user, nullptr);
  EXPECT_EQ(LoadWith(Arg())->user, nullptr);
  EXPECT_EQ(loader_->loadWithInfo(Arg(), nullptr, nullptr, true)->user, nullptr);

  // An accessor reads the record in place of a copy.
  std::string seen;
  base::Result<UPAKLoaded<UPAKRecord>> accessed = loader_->loadWithInfo(
      Arg(), nullptr, [&](const UPAKRecord& r) { seen = r.Current.Username; return base::Error(); }, false);
  ASSERT_TRUE(accessed.ok());
  EXPECT_EQ(accessed->upak, nullptr);
  EXPECT_EQ(seen, "alice");
  accessed = loader_->loadWithInfo(Arg(), nullptr, [](const UPAKRecord&) { return base::NewError("no thanks"); },
                                   false);
  EXPECT_EQ(accessed.error().Message(), "no thanks");

  struct Case {
    std::string name;
    bool give_user;
    base::Error load_err, export_err;
    std::string want;
    bool with_record;
  };
  const std::vector<Case> cases = {
      {"load error with user", true, base::NewError("bad chain"), {}, "bad chain", true},
      {"load error alone", false, base::NewError("offline"), {}, "offline", false},
      {"neither user nor error", false, {}, {}, UserNotFoundError(uid_, "LoadUser failed").Message(), false},
      {"export error", true, {}, base::NewError("gap in chain"), "gap in chain", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loader_->Invalidate(t_.g().GetNetContext(), uid_);
    give_user_ = c.give_user;
    load_err_ = c.load_err;
    export_err_ = c.export_err;
    base::Result<UPAKLoaded<UPAKRecord>> res = loader_->loadWithInfo(Arg(), nullptr, nullptr, true);
    EXPECT_EQ(res.error().Message(), c.want);
    EXPECT_EQ(res.has_value() && res->upak != nullptr, c.with_record);
    EXPECT_FALSE(OnDisk().has_value());  // nothing is cached
  }

  LoadUserArg none;
  EXPECT_EQ(LoadWith(none).error().Message(), "need a UID to load UPAK from loader");
}
// The standard sources: a user loaded and checked from the server's records,
// exported, written to disk and read back by a later loader.
class UPAKLoaderOverLoadUserTest : public UPAKLoaderTest {
 protected:
  UPAKLoaderOverLoadUserTest() {
    links_ = testing::BuildChain(signer_, 4);
    t_.server().Handle("sig/get", [this](const testing::APICall&) { return testing::FakeAPIServer::OK(sigs_); });
    t_.server().Handle("user/lookup", [this](const testing::APICall&) {
      return testing::FakeAPIServer::OK(R"("them":{"id":")" + uid_.String() +
                                        R"(","basics":{"username":"alice","id_version":4},)" +
                                        R"("public_keys":{"all_bundles":[")" + signer_.GetKID().String() + R"("]}})");
    });
    leaf_ = Leaf(3);
    leaf_->eldest = signer_.GetKID();
    leaf_->idVersion = 4;
    Serve(3);
  }

  // The server has the first n links.
  void Serve(int n) {
    sigs_ = testing::SigsMembers({links_.begin(), links_.begin() + n});
    leaf_->public_ = MerkleTriple{.Seqno = n, .LinkID = links_[n - 1].id, .SigID = links_[n - 1].sig_id};
  }

  std::shared_ptr<CachedUPAKLoader> StandardLoader() {
    UPAKSources sources = UPAKSources::Standard();
    auto load = sources.loadUser;
    // The merkle client is not part of these tests: the leaf comes with the load.
    sources.loadUser = [this, load](GlobalContext& g, LoadUserRequest req) {
      ++user_loads_;
      if (!req.MerkleLeaf) req.MerkleLeaf = leaf_;
      return load(g, std::move(req));
    };
    sources.lookupSigHintsAndMerkleLeaf = [this](const base::Context&, GlobalContext&, const oxbeam1::UID&) {
      ++leaf_lookups_;
      return base::Result<std::pair<std::shared_ptr<UserSigHints>, std::optional<MerkleUserLeaf>>>(
          std::make_pair(std::shared_ptr<UserSigHints>(), leaf_));
    };
    return std::make_shared<CachedUPAKLoader>(&t_.g(), CachedUPAKLoader::kFreshness, std::move(sources));
  }

  NaclSigningKeyPair signer_ = testing::TestSigner(1);
  std::vector<testing::BuiltLink> links_;
  std::string sigs_;
};

TEST_F(UPAKLoaderOverLoadUserTest, LoadsExportsAndRereadsFromDisk) {
  loader_ = StandardLoader();
  base::Result<UPAKLoaded<UPAKRecord>> first = loader_->loadWithInfo(Arg(), nullptr, nullptr, true);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  ASSERT_NE(first->upak, nullptr);
  ASSERT_NE(first->user, nullptr);
  EXPECT_EQ(first->user->GetNormalizedName().String(), "alice");
  const UPAKRecord& upak = *first->upak;
  EXPECT_EQ(upak.Current.Username, "alice");
  EXPECT_EQ(upak.Uvv.SigChain, 3);
  EXPECT_EQ(upak.Uvv.Id, 4);
  EXPECT_EQ(upak.Uvv.CachedAt, t_.clock().Now().UnixMilli());
  EXPECT_EQ(upak.SeqnoLinkIDs.size(), 3u);
  ASSERT_EQ(upak.Current.DeviceKeys.size(), 1u);  // the eldest key
  EXPECT_EQ(upak.MinorVersion, CachedUPAKLoader::kCurrentMinorVersion);
  EXPECT_EQ(user_loads_, 1);

  // A later process: the record is read back from disk, unchanged, and keys
  // are checked against it without loading the user.
  loader_ = StandardLoader();
  CachedUserLoadInfo info;
  base::Result<UPAKLoaded<UPAKRecord>> again = LoadWith(Arg(), &info);
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(info, (CachedUserLoadInfo{.InDiskCache = true}));
  EXPECT_EQ(again->upak->Current.Username, upak.Current.Username);
  EXPECT_EQ(again->upak->Current.DeviceKeys, upak.Current.DeviceKeys);
  EXPECT_EQ(again->upak->SeqnoLinkIDs, upak.SeqnoLinkIDs);
  EXPECT_EQ(again->upak->Uvv, upak.Uvv);
  base::Result<UPAKKIDCheck> check = loader_->CheckKIDForUID(t_.g().GetNetContext(), uid_, signer_.GetKID());
  ASSERT_TRUE(check.ok());
  EXPECT_TRUE(check->found);
  EXPECT_EQ(user_loads_, 1);

  // After the chain moves on the record is revalidated and the user loaded
  // again; the loaded leaf is handed to the load.
  t_.clock().Advance(11 * base::kMinute);
  Serve(4);
  info = {};
  base::Result<UPAKLoaded<UPAKRecord>> moved = LoadWith(Arg(), &info);
  ASSERT_TRUE(moved.ok()) << moved.error().Message();
  EXPECT_TRUE(info.StaleVersion);
  EXPECT_EQ(moved->upak->Uvv.SigChain, 4);
  EXPECT_EQ(user_loads_, 2);
  EXPECT_EQ(leaf_lookups_, 1);
}

}  // namespace
}  // namespace libob
