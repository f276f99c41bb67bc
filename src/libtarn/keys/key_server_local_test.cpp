#include "libtarn/keys/key_server_local.h"

#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>

#include "ioutil/testing/temp_dir.h"
#include "libtarn/keys/testing/key_fixtures.h"
#include "tarnmd/server_errors.h"

namespace libtarn {
namespace {

using testing::HalfOf;
using testing::KeyDevice;
using testing::MakeKeyDevice;

class KeyServerLocalTest : public ioutil::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    reg_.LogIn(alice1_);
  }

  std::shared_ptr<KeyServerLocal> OpenDir() {
    base::Result<std::shared_ptr<KeyServerLocal>> s = NewKeyServerDir(*reg_.config, dir_);
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return s.ok() ? *s : nullptr;
  }
  std::shared_ptr<KeyServerLocal> OpenMemory() {
    base::Result<std::shared_ptr<KeyServerLocal>> s = NewKeyServerMemory(*reg_.config);
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return s.ok() ? *s : nullptr;
  }
  // Alice's two devices, each with its own half.
  UserDeviceKeyServerHalves AliceHalves() const {
    UserDeviceKeyServerHalves halves;
    halves[alice1_.uid][alice1_.key] = HalfOf(1);
    halves[alice1_.uid][alice2_.key] = HalfOf(2);
    return halves;
  }

  testing::KeyRegistry reg_;
  const KeyDevice alice1_ = MakeKeyDevice(1, "alice one");
  const KeyDevice alice2_ = MakeKeyDevice(1, "alice two");
  const KeyDevice bob_ = MakeKeyDevice(2, "bob");
  const base::Context ctx_ = base::Context::Background();
};

TEST_F(KeyServerLocalTest, HalvesGoOnlyToTheirUserAndDevice) {
  for (bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory ? "memory" : "dir");
    reg_.LogIn(alice1_);
    std::shared_ptr<KeyServerLocal> server = inMemory ? OpenMemory() : OpenDir();
    ASSERT_NE(server, nullptr);
    ASSERT_FALSE(server->PutTLFCryptKeyServerHalves(ctx_, AliceHalves()));
    TLFCryptKeyServerHalfID id1 = reg_.IDOf(alice1_, HalfOf(1));
    TLFCryptKeyServerHalfID id2 = reg_.IDOf(alice2_, HalfOf(2));

    base::Result<tarncrypto::TLFCryptKeyServerHalf> got1 = server->GetTLFCryptKeyServerHalf(ctx_, id1, alice1_.key);
    ASSERT_TRUE(got1.ok()) << got1.error().Message();
    EXPECT_EQ(*got1, HalfOf(1));
    base::Result<tarncrypto::TLFCryptKeyServerHalf> got2 = server->GetTLFCryptKeyServerHalf(ctx_, id2, alice2_.key);
    ASSERT_TRUE(got2.ok()) << got2.error().Message();
    EXPECT_EQ(*got2, HalfOf(2));

    // The other device's key, and another user asking with the right key.
    base::Result<tarncrypto::TLFCryptKeyServerHalf> wrongDevice =
        server->GetTLFCryptKeyServerHalf(ctx_, id1, alice2_.key);
    EXPECT_TRUE(base::isType<tarnmd::ServerErrorUnauthorized>(wrongDevice.error()))
        << wrongDevice.error().Message();
    reg_.LogIn(bob_);
    base::Result<tarncrypto::TLFCryptKeyServerHalf> wrongUser = server->GetTLFCryptKeyServerHalf(ctx_, id1, alice1_.key);
    EXPECT_TRUE(base::isType<tarnmd::ServerErrorUnauthorized>(wrongUser.error())) << wrongUser.error().Message();
    server->Shutdown();
  }
}

TEST_F(KeyServerLocalTest, DeleteNeedsTheHalfsOwnUserAndDevice) {
  std::shared_ptr<KeyServerLocal> server = OpenMemory();
  ASSERT_FALSE(server->PutTLFCryptKeyServerHalves(ctx_, AliceHalves()));
  TLFCryptKeyServerHalfID id1 = reg_.IDOf(alice1_, HalfOf(1));

  base::Error stranger = server->DeleteTLFCryptKeyServerHalf(ctx_, bob_.uid, alice1_.key, id1);
  EXPECT_TRUE(base::isType<tarnmd::ServerErrorUnauthorized>(stranger)) << stranger.Message();
  EXPECT_TRUE(server->GetTLFCryptKeyServerHalf(ctx_, id1, alice1_.key).ok()) << "a refused delete removed the half";

  EXPECT_FALSE(server->DeleteTLFCryptKeyServerHalf(ctx_, alice1_.uid, alice1_.key, id1));
  base::Result<tarncrypto::TLFCryptKeyServerHalf> gone = server->GetTLFCryptKeyServerHalf(ctx_, id1, alice1_.key);
  EXPECT_EQ(gone.error().Message(), kKeyServerNotFound);
  // Deleting it again, an absent ID, succeeds.
  EXPECT_FALSE(server->DeleteTLFCryptKeyServerHalf(ctx_, alice1_.uid, alice1_.key, id1));
  // The other device's half is untouched.
  EXPECT_TRUE(server->GetTLFCryptKeyServerHalf(ctx_, reg_.IDOf(alice2_, HalfOf(2)), alice2_.key).ok());
  server->Shutdown();
}

TEST_F(KeyServerLocalTest, EveryCallFailsAfterShutdownOrCancellation) {
  std::shared_ptr<KeyServerLocal> server = OpenMemory();
  ASSERT_FALSE(server->PutTLFCryptKeyServerHalves(ctx_, AliceHalves()));
  TLFCryptKeyServerHalfID id1 = reg_.IDOf(alice1_, HalfOf(1));
  using Call = std::function<base::Error(const base::Context&)>;
  struct Case {
    const char* name;
    Call call;
  } cases[] = {
      {"get", [&](const base::Context& c) { return server->GetTLFCryptKeyServerHalf(c, id1, alice1_.key).error(); }},
      {"put", [&](const base::Context& c) { return server->PutTLFCryptKeyServerHalves(c, AliceHalves()); }},
      {"delete",
       [&](const base::Context& c) { return server->DeleteTLFCryptKeyServerHalf(c, alice1_.uid, alice1_.key, id1); }},
  };
  auto [canceled, cancel] = ctx_.WithCancel();
  cancel();
  for (const Case& c : cases) {
    base::Error err = c.call(canceled);
    EXPECT_TRUE(base::causeIs<base::ContextCanceledError>(err)) << c.name << ": " << err.Message();
  }
  server->Shutdown();
  server->Shutdown();  // does nothing
  for (const Case& c : cases) EXPECT_EQ(c.call(ctx_).Message(), kKeyServerShutDown) << c.name;
}

TEST_F(KeyServerLocalTest, DirStoreSurvivesReopenAndIsPlainLevelDB) {
  std::shared_ptr<KeyServerLocal> server = OpenDir();
  ASSERT_FALSE(server->PutTLFCryptKeyServerHalves(ctx_, AliceHalves()));
  server->Shutdown();
  struct stat st {};
  ASSERT_EQ(::stat(Path("keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  TLFCryptKeyServerHalfID id1 = reg_.IDOf(alice1_, HalfOf(1));
  std::string key(reinterpret_cast<const char*>(id1.ID.bytes().data()), id1.ID.bytes().size());
  {
    leveldb::DB* raw = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(leveldb::Options(), Path("keys"), &raw).ok());
    std::unique_ptr<leveldb::DB> db(raw);
    std::string value;
    ASSERT_TRUE(db->Get(leveldb::ReadOptions(), key, &value).ok());
    tarncrypto::TLFCryptKeyServerHalf half;
    ASSERT_FALSE(reg_.config->Codec()->Decode(base::Bytes::FromString(value).span(), &half));
    EXPECT_EQ(half, HalfOf(1));
    // A tampered half under the same ID.
    base::Bytes tampered = *reg_.config->Codec()->Encode(HalfOf(9));
    ASSERT_TRUE(db->Put(leveldb::WriteOptions(), key, tampered.str()).ok());
  }

  server = OpenDir();
  base::Result<tarncrypto::TLFCryptKeyServerHalf> bad = server->GetTLFCryptKeyServerHalf(ctx_, id1, alice1_.key);
  EXPECT_TRUE(base::isType<tarnmd::ServerErrorUnauthorized>(bad.error())) << bad.error().Message();
  base::Result<tarncrypto::TLFCryptKeyServerHalf> kept =
      server->GetTLFCryptKeyServerHalf(ctx_, reg_.IDOf(alice2_, HalfOf(2)), alice2_.key);
  ASSERT_TRUE(kept.ok()) << kept.error().Message();
  EXPECT_EQ(*kept, HalfOf(2));
  server->Shutdown();
}

}  // namespace
}  // namespace libtarn
