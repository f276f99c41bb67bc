#include "libtarn/localservice/oxbeam_daemon_local.h"

#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "libtarn/errors/errors.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

class OxbeamDaemonLocalTest : public ::testing::Test {
 protected:
  // u1 writes to "tarn" and reads "core".
  std::vector<LocalUser> users_ = BuiltInLocalUsers();
  std::vector<TeamInfo> teams_ = BuiltInLocalTeams(users_);
  std::shared_ptr<tarncodec::Codec> codec_ = tarncodec::NewCodecMsgpack();
  std::shared_ptr<OxbeamDaemonLocal> daemon_ = NewOxbeamDaemonMemory(users_[0].UID, users_, teams_, codec_);
  const base::Context ctx_ = base::Context::Background();
};

TEST_F(OxbeamDaemonLocalTest, Resolve) {
  struct Case {
    std::string assertion;
    std::string name;
    oxbeam1::UserOrTeamID id;
  } cases[] = {
      {"u2", "u2", users_[1].UID.AsUserOrTeam()},
      {"team:core", "core", teams_[1].TID.AsUserOrTeam()},
      {users_[5].Asserts[0], "u6", users_[5].UID.AsUserOrTeam()},
      {users_[1].Asserts[0], "u2", users_[1].UID.AsUserOrTeam()},
      {"u6+" + users_[5].Asserts[0], "u6", users_[5].UID.AsUserOrTeam()},
      {"uid:" + users_[2].UID.String(), "u3", users_[2].UID.AsUserOrTeam()},
      {"tid:" + teams_[2].TID.String(), "dokan", teams_[2].TID.AsUserOrTeam()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assertion);
    base::Result<ResolvedAssertion> got = daemon_->Resolve(ctx_, c.assertion);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->name.String(), c.name);
    EXPECT_EQ(got->id, c.id);
    base::Result<ResolvedAssertion> identified = daemon_->Identify(ctx_, c.assertion, "any reason");
    ASSERT_TRUE(identified.ok());
    EXPECT_EQ(identified->id, c.id);
  }
}

TEST_F(OxbeamDaemonLocalTest, ResolveFailures) {
  EXPECT_EQ(daemon_->Resolve(ctx_, "u1+u2").error().Message(), "AND assertions resolve to different UIDs");

  base::Result<ResolvedAssertion> unknown = daemon_->Resolve(ctx_, "nobody");
  const NoSuchUserError* e = base::errorAs<NoSuchUserError>(unknown.error());
  ASSERT_NE(e, nullptr) << unknown.error().Message();
  EXPECT_EQ(e->Input, "nobody");
  EXPECT_EQ(unknown.error().Message(), "nobody is not a Oxbeam user");

  base::Error social = daemon_->Resolve(ctx_, "github:nobody").error();
  e = base::errorAs<NoSuchUserError>(social);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Input, "nobody@github");

  base::Error byID = daemon_->Resolve(ctx_, "uid:" + oxbeam1::MakeTestUID(77).String()).error();
  e = base::errorAs<NoSuchUserError>(byID);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Input, oxbeam1::MakeTestUID(77).String());

  EXPECT_TRUE(base::causeIs<NoSuchTeamError>(daemon_->LoadTeamPlusKeys(ctx_, oxbeam1::MakeTestTeamID(9), 0, {},
                                                                       oxbeam1::TeamRole::NONE)
                                                 .error()));
  EXPECT_TRUE(base::causeIs<NoSuchUserError>(
      daemon_->LoadUserPlusKeys(ctx_, oxbeam1::MakeTestUID(77), oxbeam1::KID()).error()));
}

TEST_F(OxbeamDaemonLocalTest, SessionKeysAndCopies) {
  base::Result<SessionInfo> session = daemon_->CurrentSession(ctx_, 0);
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(session->Name.String(), "u1");
  EXPECT_EQ(session->VerifyingKey.KID(), MakeLocalUserVerifyingKeyOrBust("u1").KID());
  EXPECT_EQ(session->CryptPublicKey.KID(), MakeLocalUserCryptPublicKeyOrBust("u1").KID());

  base::Result<UserInfo> user = daemon_->LoadUserPlusKeys(ctx_, users_[3].UID, oxbeam1::KID());
  ASSERT_TRUE(user.ok());
  user->VerifyingKeys.clear();
  EXPECT_EQ(daemon_->LoadUserPlusKeys(ctx_, users_[3].UID, oxbeam1::KID())->VerifyingKeys.size(), 1u);

  base::Result<TeamInfo> team = daemon_->LoadTeamPlusKeys(ctx_, teams_[0].TID, 0, {}, oxbeam1::TeamRole::NONE);
  ASSERT_TRUE(team.ok());
  EXPECT_EQ(team->Writers.size(), 6u);
  EXPECT_EQ(daemon_->GetCurrentMerkleRoot(ctx_)->Seqno, 0);
  EXPECT_EQ(*daemon_->EstablishMountDir(ctx_), "");
}

TEST_F(OxbeamDaemonLocalTest, ADoneContextFailsBeforeTheLock) {
  auto [ctx, cancel] = ctx_.WithCancel();
  cancel();
  EXPECT_TRUE(base::causeIs<base::ContextCanceledError>(daemon_->Resolve(ctx, "u1").error()));
  EXPECT_TRUE(base::causeIs<base::ContextCanceledError>(daemon_->Notify(ctx, {})));
  EXPECT_TRUE(base::causeIs<base::ContextCanceledError>(daemon_->FavoriteList(ctx, 0).error()));
  EXPECT_TRUE(daemon_->EstablishMountDir(ctx).ok());
}

std::set<std::string> Keys(const std::vector<oxbeam1::Folder>& folders) {
  std::set<std::string> out;
  for (const oxbeam1::Folder& f : folders) out.insert(favoriteKey(f));
  return out;
}

TEST_F(OxbeamDaemonLocalTest, TeamFavoritesRightAfterConstruction) {
  base::Result<std::vector<oxbeam1::Folder>> favs = daemon_->FavoriteList(ctx_, 0);
  ASSERT_TRUE(favs.ok());
  EXPECT_EQ(Keys(*favs), (std::set<std::string>{"public/tarn", "public/core"}));
  for (const oxbeam1::Folder& f : *favs) EXPECT_EQ(f.FolderType, oxbeam1::FolderType::TEAM);

  ASSERT_FALSE(daemon_->FavoriteAdd(ctx_, {.Name = "u1", .Private = true}));
  ASSERT_FALSE(daemon_->FavoriteDelete(ctx_, {.Name = "tarn", .Private = false}));
  ASSERT_FALSE(daemon_->FavoriteDelete(ctx_, {.Name = "missing", .Private = false}));
  EXPECT_EQ(Keys(*daemon_->FavoriteList(ctx_, 0)), (std::set<std::string>{"public/core", "private/u1"}));
}

class DiskStoreTest : public OxbeamDaemonLocalTest {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) / ("favs-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

TEST_F(DiskStoreTest, RecordsAsTheLibrarySeesThem) {
  // Users 1 and 10 have UID texts of which one may prefix the other; the
  // listing must keep them apart either way.
  for (int who : {0, 9}) {
    base::Result<std::shared_ptr<OxbeamDaemonLocal>> d =
        NewOxbeamDaemonDisk(users_[who].UID, users_, teams_, codec_, dir_.string());
    ASSERT_TRUE(d.ok()) << d.error().Message();
    ASSERT_FALSE((*d)->FavoriteAdd(ctx_, {.Name = users_[who].Name.String(), .Private = true}));
    ASSERT_FALSE((*d)->FavoriteAdd(ctx_, {.Name = users_[who].Name.String(), .Private = false}));
    (*d)->Shutdown();
  }
  {
    base::Result<std::shared_ptr<OxbeamDaemonLocal>> d =
        NewOxbeamDaemonDisk(users_[0].UID, users_, teams_, codec_, dir_.string());
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(Keys(*(*d)->FavoriteList(ctx_, 0)),
              (std::set<std::string>{"private/u1", "public/u1", "public/tarn", "public/core"}));
    (*d)->Shutdown();
  }

  leveldb::DB* raw = nullptr;
  ASSERT_TRUE(leveldb::DB::Open(leveldb::Options(), dir_.string(), &raw).ok());
  std::unique_ptr<leveldb::DB> db(raw);
  std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
  std::map<std::string, oxbeam1::Folder> records;
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    oxbeam1::Folder f;
    leveldb::Slice v = it->value();
    ASSERT_FALSE(codec_->Decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(v.data()), v.size()), &f));
    records[it->key().ToString()] = f;
  }
  const std::string u1 = users_[0].UID.String();
  ASSERT_TRUE(records.count(u1 + ":private/u1"));
  EXPECT_TRUE(records.at(u1 + ":private/u1").Private);
  ASSERT_TRUE(records.count(u1 + ":public/u1"));
  EXPECT_EQ(records.at(u1 + ":public/tarn").FolderType, oxbeam1::FolderType::TEAM);
  EXPECT_TRUE(records.count(users_[9].UID.String() + ":private/u10"));
}

TEST_F(DiskStoreTest, AUnopenableStoreBuildsNothing) {
  std::filesystem::create_directories(dir_);
  std::filesystem::path file = dir_ / "file";
  { std::ofstream(file) << "x"; }
  base::Result<std::shared_ptr<OxbeamDaemonLocal>> d =
      NewOxbeamDaemonDisk(users_[0].UID, users_, teams_, codec_, (file / "db").string());
  EXPECT_FALSE(d.ok());
}

}  // namespace
}  // namespace libtarn
