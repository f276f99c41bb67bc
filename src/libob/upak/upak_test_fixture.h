// The fixture of the loader's tests: a loader over a global context with a
// fake clock and a local database, whose user loads and merkle-leaf lookups
// are fakes that count their calls. Each user load "exports" the next of the
// test's records, so a test decides what the server has at each load.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "libob/apiengine/testing/api_context.h"
#include "libob/resolver/resolver.h"
#include "libob/sigchain/link_cache.h"
#include "libob/upak/cached_upak_loader.h"
#include "libob/users/uid.h"

namespace libob::testing {

// Tests steer the fakes by setting the fields at the end and read the counters there. The fakes
// hold a pointer to the fixture, so a loader made here must not be used after the fixture is gone.
class UPAKLoaderTest : public ::testing::Test {
 protected:
  // Done in the body because MakeLoader needs the context t_, which is built by then.
  UPAKLoaderTest() { loader_ = MakeLoader(CachedUPAKLoader::kFreshness); }

  // With cached false the freshness is ignored.
  std::shared_ptr<CachedUPAKLoader> MakeLoader(base::Duration freshness, bool cached = true) {
    UPAKSources fakes{
        .loadUser = [this](GlobalContext& g, LoadUserRequest req) { return FakeLoadUser(g, std::move(req)); },
        .lookupSigHintsAndMerkleLeaf =
            [this](const base::Context&, GlobalContext&, const oxbeam1::UID&)
            -> base::Result<std::pair<std::shared_ptr<UserSigHints>, std::optional<MerkleUserLeaf>>> {
          // Counted before the error check, so a failed lookup counts as well.
          ++leaf_lookups_;
          if (leaf_err_) return leaf_err_;
          return std::make_pair(std::shared_ptr<UserSigHints>(), leaf_);
        },
        .exportUser = [this](const UserStandard&) -> base::Result<UPAKRecord> {
          if (export_err_) return export_err_;
          // Past the end the last record is served again: with two records, loads get index 0, 1,
          // 1 and so on. records_ must not be empty, since size() - 1 would wrap round to a huge
          // index.
          const size_t n = std::min(exports_++, records_.size() - 1);
          return records_[n];
        },
    };
    if (!cached) return CachedUPAKLoader::NewUncached(&t_.g(), std::move(fakes));
    return std::make_shared<CachedUPAKLoader>(&t_.g(), freshness, std::move(fakes));
  }

  // The user it builds is only a minimal carrier: the record the loader sees comes from
  // exportUser, which ignores it. load_err_ is returned with or without a user, so a test can also
  // give both.
  std::pair<std::shared_ptr<UserStandard>, base::Error> FakeLoadUser(GlobalContext& g, LoadUserRequest req) {
    ++user_loads_;
    last_request_ = req;
    // Runs after the request is recorded and before the answer is built, so a hook can still
    // change give_user_ or load_err_ for this load.
    if (on_load_) on_load_();
    if (!give_user_) return {nullptr, load_err_};
    const std::string object = R"({"id":")" + uid_.String() + R"(","basics":{"username":"alice","id_version":1},)" +
                               R"("public_keys":{"all_bundles":[]}})";
    base::Result<jsonw::Wrapper> json = jsonw::Wrapper::Unmarshal(object);
    EXPECT_TRUE(json.ok());
    base::Result<std::shared_ptr<UserStandard>> user = UserStandard::NewUser(&g, *json);
    EXPECT_TRUE(user.ok());
    return {*user, load_err_};
  }

  // A record of alice at chain seqno `sigchain` and id version `id`.
  UPAKRecord Record(int64_t sigchain, int64_t id = 1) const {
    UPAKRecord r;
    r.Current.Uid = uid_;
    r.Current.Username = "alice";
    r.Current.EldestSeqno = 1;
    r.Uvv.SigChain = sigchain;
    r.Uvv.Id = id;
    r.MinorVersion = CachedUPAKLoader::kCurrentMinorVersion;
    return r;
  }
  // Makes a live key, as Revocation is left unset. The type is desktop whatever the name.
  static oxbeam1::PublicKeyV2NaCl DeviceKey(const std::string& kid, const std::string& device,
                                            const std::string& name) {
    oxbeam1::PublicKeyV2NaCl key;
    key.Base.Kid = oxbeam1::KID(kid);
    key.Base.IsSibkey = true;
    key.DeviceID = oxbeam1::DeviceID(device);
    key.DeviceDescription = name;
    key.DeviceType = "desktop";
    return key;
  }
  // Keyed by KID, so adding the same KID again replaces the earlier key.
  static void AddKey(oxbeam1::UserPlusKeysV2& incarnation, const oxbeam1::PublicKeyV2NaCl& key) {
    incarnation.DeviceKeys[key.Base.Kid] = key;
  }
  // The seqno is the chain position the server claims: equal to a cached record's it confirms the
  // record, higher it makes the record outdated.
  MerkleUserLeaf Leaf(oxbeam1::Seqno seqno, bool with_eldest = true) const {
    MerkleUserLeaf leaf;
    leaf.uid = uid_;
    leaf.username = "alice";
    if (with_eldest) leaf.eldest = oxbeam1::KID("0120aa");
    leaf.public_ = MerkleTriple{.Seqno = seqno};
    return leaf;
  }

  LoadUserArg Arg() const {
    LoadUserArg arg;
    arg.uid = uid_;
    return arg;
  }
  base::Result<UPAKLoaded<UPAKRecord>> LoadWith(LoadUserArg arg, CachedUserLoadInfo* info = nullptr) {
    return loader_->loadWithInfo(std::move(arg), info, nullptr, false);
  }
  // Loads once, so that the record of `sigchain` is cached as of now and nothing
  // older is left.
  void Prime(int64_t sigchain) {
    loader_->Invalidate(t_.g().GetNetContext(), uid_);
    records_ = {Record(sigchain)};
    exports_ = 0;
    base::Result<UPAKLoaded<UPAKRecord>> res = LoadWith(Arg());
    // A failed assertion leaves only this function, so the caller goes on and user_loads_ is not
    // reset.
    ASSERT_TRUE(res.ok()) << res.error().Message();
    user_loads_ = 0;
  }
  // Reads the database directly, past the loader. No entry gives nullopt; an entry that does not
  // decode fails the test but is still returned.
  std::optional<UPAKRecord> OnDisk() {
    UPAKRecord stored;
    base::Result<DbValue> raw = t_.g().GetLocalDb()->GetRaw(culDBKeyV2(uid_));
    EXPECT_TRUE(raw.ok());
    if (!raw.ok() || !raw->has_value()) return std::nullopt;
    codec::JsonHandle h;
    codec::Decoder d(h, base::AsBytes((*raw)->view()));
    EXPECT_FALSE(d.Decode(&stored));
    return stored;
  }

  // The real resolver is needed because LookupUID casts the context's resolver to ResolverImpl.
  APITestContext t_{[] {
    Makers().NewResolver = &NewResolver;
    Makers().NewLinkCache = &NewContextLinkCache;
  }};
  // Must stay above records_ and leaf_: members are initialised in order of declaration, and
  // Record(3) and Leaf(3) both read it.
  oxbeam1::UID uid_ = UsernameToUID("alice");
  std::vector<UPAKRecord> records_{Record(3)};
  size_t exports_ = 0;
  base::Error export_err_;
  bool give_user_ = true;
  base::Error load_err_;
  int user_loads_ = 0;
  std::function<void()> on_load_;
  std::optional<LoadUserRequest> last_request_;
  // Matches the default record's seqno, so by default a check of the leaf finds the cached record
  // current.
  std::optional<MerkleUserLeaf> leaf_ = Leaf(3);
  base::Error leaf_err_;
  int leaf_lookups_ = 0;
  std::shared_ptr<CachedUPAKLoader> loader_;
};

}  // namespace libob::testing
