/*
 * Runs each lookup against a scripted server and checks both the answer and what it cost. A test
 * queues records with Serve, sets the merkle leaf where a poll should see a newer chain, calls the
 * lookup, and then reads the counters for user loads and leaf lookups. Those counts tell an answer
 * from the cache from one that was polled or reloaded. CheckKID and extractDeviceKey are tested on
 * records built by hand, without a load.
 */
#include <gtest/gtest.h>

#include "libob/errors/general_errors.h"
#include "libob/errors/identify_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/upak/cached_upak_loader.h"
#include "libob/upak/upak_test_fixture.h"

namespace libob {
namespace {

using testing::UPAKLoaderTest;

// The second byte of a KID is its type: 20 here sends CheckKID to the device keys, while the 0101
// KIDs used below are PGP keys.
const std::string kLaptop = "0120aa", kPhone = "0120bb", kOld = "0120cc";
const std::string kLaptopDevice = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa18", kPhoneDevice = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb18",
                  kOldDevice = "cccccccccccccccccccccccccccccc18";

// Adds a user with keys in every state the lookups tell apart, and a way to restart the script
// between cases of one test.
class UPAKLookupsTest : public UPAKLoaderTest {
 protected:
  // Alice: a laptop now, a phone that was revoked, and a device and a PGP
  // key from before a reset.
  UPAKRecord Alice(int64_t sigchain = 3) const {
    UPAKRecord r = Record(sigchain);
    AddKey(r.Current, DeviceKey(kLaptop, kLaptopDevice, "laptop"));
    oxbeam1::PublicKeyV2NaCl phone = DeviceKey(kPhone, kPhoneDevice, "phone");
    // The revoked phone stays in DeviceKeys and is marked by this field alone. The CheckKID test
    // expects these two numbers back as Unix and Chain.
    phone.Base.Revocation = oxbeam1::SignatureMetadata{.PrevMerkleRootSigned = {.Seqno = 77}, .Time = 1500000000123};
    AddKey(r.Current, phone);
    r.Current.PGPKeys[oxbeam1::KID("0101dd")].Base.Kid = oxbeam1::KID("0101dd");
    // Username is left empty, which lets a test tell this incarnation from the current one.
    oxbeam1::UserPlusKeysV2 past;
    past.Uid = uid_;
    AddKey(past, DeviceKey(kOld, kOldDevice, "old"));
    past.PGPKeys[oxbeam1::KID("0101ee")].Base.Kid = oxbeam1::KID("0101ee");
    r.PastIncarnations.push_back(past);
    r.SeqnoLinkIDs[1] = oxbeam1::LinkID("11");
    return r;
  }
  // Drops the cached record, so that the next lookup has to load, and starts again at the first of
  // the given records, of which there must be at least one. It leaves leaf_, leaf_lookups_ and the
  // error fields as they are; a test that depends on them sets them itself.
  void Serve(std::vector<UPAKRecord> records) {
    loader_->Invalidate(t_.g().GetNetContext(), uid_);
    records_ = std::move(records);
    exports_ = 0;
    user_loads_ = 0;
    last_request_.reset();
  }
  const base::Context& ctx() { return t_.g().GetNetContext(); }
};

TEST_F(UPAKLookupsTest, CheckKID) {
  const UPAKRecord alice = Alice();
  const oxbeam1::OxbeamTime revoked{.Unix = 1500000000123, .Chain = 77};
  struct Case {
    std::string kid;
    UPAKKIDCheck want;
  };
  // Fields left out of an expected value keep their defaults, so an empty one means not found, not
  // revoked and not deleted.
  const std::vector<Case> cases = {
      {kLaptop, {.found = true}},
      {kPhone, {.found = true, .revokedAt = revoked}},
      {kOld, {.found = true, .deleted = true}},
      {"0101dd", {.found = true}},
      {"0101ee", {}},  // PGP keys of past incarnations are not searched
      {"0120ff", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kid);
    const UPAKKIDCheck got = CheckKID(alice, oxbeam1::KID(c.kid));
    EXPECT_EQ(got.found, c.want.found);
    EXPECT_EQ(got.revokedAt, c.want.revokedAt);
    EXPECT_EQ(got.deleted, c.want.deleted);
  }
}

TEST_F(UPAKLookupsTest, ExtractDeviceKey) {
  oxbeam1::UserPlusAllKeys upak;
  upak.Base.Uid = uid_;
  oxbeam1::PublicKey live{.KID = oxbeam1::KID(kLaptop), .DeviceID = oxbeam1::DeviceID(kLaptopDevice)};
  // Has the laptop's device ID on purpose: both loops of extractDeviceKey then match, and the
  // later one must win.
  oxbeam1::PublicKey gone{.KID = oxbeam1::KID(kPhone), .DeviceID = oxbeam1::DeviceID(kLaptopDevice)};
  upak.Base.RevokedDeviceKeys.push_back(oxbeam1::RevokedKey{.Key = gone, .Time = {.Unix = 9}});
  upak.Base.DeviceKeys.push_back(live);
  oxbeam1::PublicKey phone{.KID = oxbeam1::KID(kPhone), .DeviceID = oxbeam1::DeviceID(kPhoneDevice)};
  upak.Base.RevokedDeviceKeys.push_back(oxbeam1::RevokedKey{.Key = phone, .Time = {.Unix = 10}});

  // A live key wins over a revoked one of the same device.
  base::Result<UPAKDeviceKey> got = extractDeviceKey(upak, oxbeam1::DeviceID(kLaptopDevice));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->key->KID, oxbeam1::KID(kLaptop));
  EXPECT_FALSE(got->revoked);
  got = extractDeviceKey(upak, oxbeam1::DeviceID(kPhoneDevice));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->revoked->Time.Unix, 10);
  // In neither list, so the error names the user and the device, joined by a colon.
  got = extractDeviceKey(upak, oxbeam1::DeviceID(kOldDevice));
  EXPECT_EQ(got.error().Message(), "device not found for " + uid_.String() + ":" + kOldDevice);
}

// Each case gives the records the server has at successive loads and the chain seqno of the one
// that must come back. For a key added since, the first load gives seqno 3 without the laptop, the
// poll sees a leaf at 4, and the second load gives Alice(4).
TEST_F(UPAKLookupsTest, LoadUserPlusKeysPollsForAMissingKey) {
  // An empty UID is refused before anything is loaded.
  EXPECT_TRUE(base::isType<NoUIDError>(loader_->LoadUserPlusKeys(ctx(), oxbeam1::UID(), oxbeam1::KID()).error()));
  struct Case {
    std::string name;
    std::string kid;
    std::vector<UPAKRecord> served;
    int loads;
    bool polled;
    int64_t seqno;
  };
  // Has no device keys at all, so any KID asked for is missing from it.
  UPAKRecord without = Record(3);
  const std::vector<Case> cases = {
      {"no key asked for", "", {without}, 1, false, 3},
      {"key found at once", kLaptop, {Alice(3)}, 1, false, 3},
      {"key added since", kLaptop, {without, Alice(4)}, 2, true, 4},
      {"key nowhere", "0120ff", {without, Record(4)}, 2, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.served);
    // Ahead of the cached seqno 3, so that a poll finds the record outdated and loads the user
    // again.
    leaf_ = Leaf(4);
    base::Result<oxbeam1::UserPlusKeys> got = loader_->LoadUserPlusKeys(ctx(), uid_, oxbeam1::KID(c.kid));
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->Uvv.SigChain, c.seqno);
    EXPECT_EQ(user_loads_, c.loads);
    EXPECT_EQ(leaf_lookups_ > 0, c.polled);
    // Serve cleared it, so a value here comes from this case and not from the one before.
    ASSERT_TRUE(last_request_);
    EXPECT_TRUE(last_request_->public_key_optional);
    // Serve does not reset this counter, and a leftover count would make the next case look
    // polled.
    leaf_lookups_ = 0;
  }
}

TEST_F(UPAKLookupsTest, LoadKeyV2) {
  EXPECT_TRUE(base::isType<NoUIDError>(loader_->LoadKeyV2(ctx(), oxbeam1::UID(), oxbeam1::KID()).error()));
  Serve({Alice()});
  base::Result<UPAKKeyV2> got = loader_->LoadKeyV2(ctx(), uid_, oxbeam1::KID(kOld));
  ASSERT_TRUE(got.ok());
  // Checked first because the lines below dereference both.
  ASSERT_TRUE(got->key && got->incarnation);
  EXPECT_EQ(got->key->DeviceDescription, "old");
  EXPECT_TRUE(got->incarnation->Username.empty());  // the past incarnation
  EXPECT_EQ(user_loads_, 1);

  // Not held by any incarnation: two loads, no key, but the link map.
  Serve({Alice(3), Alice(4)});
  leaf_ = Leaf(4);
  got = loader_->LoadKeyV2(ctx(), uid_, oxbeam1::KID("0120ff"));
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->key);
  EXPECT_FALSE(got->incarnation);
  // The one entry is the link that Alice() puts at seqno 1.
  EXPECT_EQ(got->linkMap.size(), 1u);
  EXPECT_EQ(user_loads_, 2);
}

// The three lookups share one cached record and depend on their order: the first brings Alice(4)
// into the cache, and the later ones count on it.
TEST_F(UPAKLookupsTest, LoadDeviceKey) {
  // The first record lacks the laptop, which forces the second, polled load.
  Serve({Record(3), Alice(4)});
  leaf_ = Leaf(4);
  base::Result<UPAKDeviceKey> got = loader_->LoadDeviceKey(ctx(), uid_, oxbeam1::DeviceID(kLaptopDevice));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->key->KID, oxbeam1::KID(kLaptop));
  EXPECT_EQ(got->upak->Base.Uvv.SigChain, 4);
  EXPECT_EQ(user_loads_, 2);
  EXPECT_FALSE(last_request_->public_key_optional);

  got = loader_->LoadDeviceKey(ctx(), uid_, oxbeam1::DeviceID(kPhoneDevice));
  ASSERT_TRUE(got.ok());
  // A revoked device is a successful answer, so no poll is needed and the load count below stays
  // at 2.
  EXPECT_TRUE(got->revoked);
  EXPECT_EQ(user_loads_, 2);  // answered by the cached record

  got = loader_->LoadDeviceKey(ctx(), uid_, oxbeam1::DeviceID(kOldDevice));
  EXPECT_EQ(got.error().Message(), "device not found for " + uid_.String() + ":" + kOldDevice);
  // The error comes with a value, so that the caller still gets the record that was searched.
  ASSERT_TRUE(got.has_value());
  EXPECT_NE(got->upak, nullptr);
}

TEST_F(UPAKLookupsTest, CheckKIDForUIDReloadsOnlyWhatTheCacheAloneAnswered) {
  // Missing from a fresh cached record: reloaded once, skipping the cache.
  Serve({Record(3), Alice(3)});
  // Caches the first record and uses it up, so that the reload below is served the second one,
  // which has the laptop.
  ASSERT_TRUE(LoadWith(Arg()).ok());
  // From here on only the reload is counted.
  user_loads_ = 0;
  base::Result<UPAKKIDCheck> got = loader_->CheckKIDForUID(ctx(), uid_, oxbeam1::KID(kLaptop));
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->found);
  EXPECT_EQ(user_loads_, 1);
  EXPECT_TRUE(last_request_->force_reload);

  // Missing after a load: that answer stands.
  Serve({Record(3), Alice(3)});
  // The cache is empty this time, so the first load already fetches the user. The record with the
  // laptop is still waiting, and finding no key shows that it was not asked for.
  got = loader_->CheckKIDForUID(ctx(), uid_, oxbeam1::KID(kLaptop));
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->found);
  EXPECT_EQ(user_loads_, 1);

  // Missing after a revalidation: it stands too.
  t_.clock().Advance(11 * base::kMinute);
  user_loads_ = 0;
  got = loader_->CheckKIDForUID(ctx(), uid_, oxbeam1::KID(kLaptop));
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->found);
  EXPECT_EQ(user_loads_, 0);

  // Once the record has aged again, the failed leaf lookup must reach the caller and not be hidden
  // behind the cached answer.
  leaf_err_ = base::NewError("merkle down");
  t_.clock().Advance(11 * base::kMinute);
  EXPECT_EQ(loader_->CheckKIDForUID(ctx(), uid_, oxbeam1::KID(kLaptop)).error().Message(), "merkle down");
}

TEST_F(UPAKLookupsTest, Names) {
  Serve({Alice()});
  ASSERT_TRUE(LoadWith(Arg()).ok());
  // A stale record names the user without asking the server.
  t_.clock().Advance(base::kHour);
  base::Result<NormalizedUsername> name = loader_->LookupUsername(ctx(), uid_);
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(name->String(), "alice");
  EXPECT_EQ(leaf_lookups_, 0);

  base::Result<UPAKUsernameAndDevice> device =
      loader_->LookupUsernameAndDevice(ctx(), uid_, oxbeam1::DeviceID(kLaptopDevice));
  ASSERT_TRUE(device.ok());
  EXPECT_EQ(device->username.String(), "alice");
  EXPECT_EQ(device->deviceName, "laptop");
  EXPECT_EQ(device->deviceType, "desktop");
  EXPECT_EQ(leaf_lookups_, 0);

  // A device the user never had, or had only before a reset: the stale
  // record, then a fresh one, and then not found.
  for (const std::string& id : {std::string("dddddddddddddddddddddddddddddd18"), kOldDevice}) {
    SCOPED_TRACE(id);
    leaf_lookups_ = 0;
    t_.clock().Advance(base::kHour);
    device = loader_->LookupUsernameAndDevice(ctx(), uid_, oxbeam1::DeviceID(id));
    EXPECT_TRUE(base::isType<NotFoundError>(device.error()));
    EXPECT_EQ(device.error().Message(),
              NotFoundError("UID/Device pair " + uid_.String() + "/" + id + " not found").Message());
    // The stale attempt looks up no leaf and the fresh one exactly one, so 1 shows that both ran.
    // The clock is moved on in each round because the fresh attempt renews the record.
    EXPECT_EQ(leaf_lookups_, 1);
  }
  // Failed loads find no device either.
  leaf_err_ = base::NewError("merkle down");
  t_.clock().Advance(base::kHour);
  // The merkle error itself is not returned: the lookup drops load errors and reports only that
  // the pair was not found.
  EXPECT_TRUE(base::isType<NotFoundError>(
      loader_->LookupUsernameAndDevice(ctx(), uid_, oxbeam1::DeviceID(kOldDevice)).error()));
}

TEST_F(UPAKLookupsTest, LookupUID) {
  // What the resolver gets when it asks for the name; the loader's own records come from Serve.
  t_.server().Reply("user/lookup", testing::FakeAPIServer::OK(R"("them":[{"id":")" + uid_.String() +
                                                               R"(","basics":{"username":"alice"}}])"));
  const NormalizedUsername alice = NewNormalizedUsername("alice");
  Serve({Alice()});
  base::Result<oxbeam1::UID> got = loader_->LookupUID(ctx(), alice);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, uid_);

  // The UID now carries another name.
  UPAKRecord renamed = Alice();
  renamed.Current.Username = "alicia";
  // Drops the cached record, which still says alice, so that the loader sees the new name.
  Serve({renamed});
  got = loader_->LookupUID(ctx(), alice);
  EXPECT_TRUE(base::isType<BadUsernameError>(got.error()));
  EXPECT_NE(t_.AllLogText().find("Unexpected mismatched usernames (uid=" + uid_.String() + "): alice != alicia"),
            std::string::npos);

  t_.server().Reply("user/lookup", testing::FakeAPIServer::OK(R"("them":[])"));
  EXPECT_NE(loader_->LookupUID(ctx(), NewNormalizedUsername("nobody")).error().Message().find("No resolution found"),
            std::string::npos);
}

// The resolver names a user ID through the context's loader, without asking
// the server.
TEST_F(UPAKLookupsTest, ResolverNamesUIDsThroughTheLoader) {
  Serve({Alice()});
  // Makes the resolver use this fixture's loader, so that its work shows up in the fixture's
  // counters.
  t_.g().OverrideUPAKLoader(loader_);
  auto* resolver = dynamic_cast<ResolverImpl*>(t_.g().GetResolver().get());
  ASSERT_NE(resolver, nullptr);
  const ResolveResult res = resolver->ResolveFullExpressionNeedUsername(ctx(), uid_.String() + "@uid");
  ASSERT_FALSE(res.GetError()) << res.GetError().Message();
  EXPECT_EQ(res.GetUID(), uid_);
  EXPECT_EQ(res.GetUsername(), "alice");
  // Zero name lookups and one user load show that the username came from the loader's record.
  EXPECT_EQ(t_.server().Count("user/lookup"), 0u);
  EXPECT_EQ(user_loads_, 1);
}

TEST_F(UPAKLookupsTest, ListFollowedUIDs) {
  Serve({Alice()});
  base::Result<std::vector<oxbeam1::UID>> none = loader_->ListFollowedUIDs(uid_);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  UPAKRecord follows = Alice();
  // Inserted with carol first, so that the expected order, bob first, cannot be just the order of
  // insertion.
  for (const std::string name : {"carol", "bob"}) {
    follows.Current.RemoteTracks[UsernameToUID(name)] = oxbeam1::RemoteTrack{.Username = name, .Uid = UsernameToUID(name)};
  }
  Serve({follows});
  base::Result<std::vector<oxbeam1::UID>> got = loader_->ListFollowedUIDs(uid_);
  ASSERT_TRUE(got.ok());
  // In the order of the version-1 record: by name.
  EXPECT_EQ(*got, (std::vector<oxbeam1::UID>{UsernameToUID("bob"), UsernameToUID("carol")}));

  // Both fields are needed for a failed load: no user, and the error that explains it. Serve then
  // empties the cache, or the earlier record could answer.
  give_user_ = false;
  load_err_ = base::NewError("offline");
  Serve({follows});
  EXPECT_EQ(loader_->ListFollowedUIDs(uid_).error().Message(), "offline");
}

}  // namespace
}  // namespace libob
