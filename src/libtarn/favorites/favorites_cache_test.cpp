/*
 * Checks the conversions between listed folders and favorites, then drives a started cache against
 * a fake service. Most cases count the FavoriteAdd or FavoriteList calls the fake recorded, which
 * shows whether a request went out or was answered from the known set. Where timing matters, the
 * fake holds one add open: `entered` tells the test that the loop task is stuck in it, other
 * threads then add their own requests, and `release` lets the loop go on.
 */
#include "libtarn/favorites/favorites_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "libtarn/errors/errors.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/vevuv/testing/fake_vevuv.h"

namespace libtarn {
namespace {

// FavoriteAdd of a favorite named in `gated` waits for `release`; every add
// fails with its context's error once that context ended.
class GatedVEVUV : public testing::FakeVEVUV {
 public:
  base::Error FavoriteAdd(const base::Context& ctx, const oxbeam1::Folder& folder) override {
    // The call is recorded before the gate, so a held or cancelled add still counts.
    base::Error err = FakeVEVUV::FavoriteAdd(ctx, folder);
    if (folder.Name == gated) {
      // Set before the wait, so a test that has seen `entered` knows the loop is held. The wait
      // uses the background context: cancelling the request does not free it, only `release` does.
      entered.Set();
      (void)release.Wait(base::Context::Background());
    }
    // Looked at after the gate, so a context that ended while the add was held is noticed.
    if (ctx.Err()) return ctx.Err();
    return err;
  }
  // Read on the loop's thread without a lock, so a test sets it before its first add.
  std::string gated;
  base::Event entered, release;
};

favToAdd Fav(std::string name, tlf::Type t = tlf::Type::Private, bool created = false) {
  favToAdd f;
  f.Name = std::move(name);
  f.Type = t;
  f.created = created;
  return f;
}

class FavoritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_->SetVEVUV(vevuv_);
    SessionInfo session;
    session.Name = libob::NewNormalizedUsername("u1");
    vevuv_->calls.Reply("GetCurrentSession", session);
    favs_ = NewFavorites(*config_);
  }
  // Also runs after the test that shuts the cache down itself, so a second Shutdown must succeed
  // too.
  void TearDown() override { EXPECT_FALSE(favs_->Shutdown()); }

  std::shared_ptr<ConfigLocal> config_ = NewConfigLocal(InitMode::Default, nullptr, "");
  std::shared_ptr<GatedVEVUV> vevuv_ = std::make_shared<GatedVEVUV>();
  // The cache keeps a reference to the config, so it is declared after config_ and destroyed
  // before it.
  std::shared_ptr<FavoritesCache> favs_;
  const base::Context ctx_ = base::Context::Background();
};

TEST(FavoriteConversionTest, PublicSuffixAndTypes) {
  using FT = oxbeam1::FolderType;
  // The folder type decides before the flag does: "u1#public" loses its suffix only as PUBLIC, and
  // a TEAM folder is a team even with Private false. UNKNOWN follows the flag, while the unlisted
  // value 9 becomes Private although the flag is false.
  struct Case {
    oxbeam1::Folder folder;
    Favorite want;
  } cases[] = {
      {{.Name = "u1#public", .Private = false, .FolderType = FT::PUBLIC}, {"u1", tlf::Type::Public}},
      {{.Name = "u1#public", .Private = true, .FolderType = FT::PRIVATE}, {"u1#public", tlf::Type::Private}},
      {{.Name = "u1", .Private = false, .FolderType = FT::UNKNOWN}, {"u1", tlf::Type::Public}},
      {{.Name = "u1", .Private = true, .FolderType = FT::UNKNOWN}, {"u1", tlf::Type::Private}},
      {{.Name = "core", .Private = false, .FolderType = FT::TEAM}, {"core", tlf::Type::SingleTeam}},
      {{.Name = "x", .Private = false, .FolderType = FT(9)}, {"x", tlf::Type::Private}},
  };
  for (const Case& c : cases) EXPECT_EQ(NewFavoriteFromFolder(c.folder), c.want) << c.folder.Name;
  oxbeam1::Folder back = FolderFromFavorite({"core", tlf::Type::SingleTeam}, true);
  EXPECT_TRUE(back.Private);
  EXPECT_TRUE(back.Created);
  EXPECT_EQ(back.FolderType, FT::TEAM);
  EXPECT_FALSE(FolderFromFavorite({"u1", tlf::Type::Public}, false).Private);
}

TEST_F(FavoritesTest, OwnFoldersAfterEveryReload) {
  // The service lists only u2; both folders of u1 must come from the cache itself.
  vevuv_->calls.Reply("FavoriteList", std::vector<oxbeam1::Folder>{{.Name = "u2", .Private = true,
                                                                    .FolderType = oxbeam1::FolderType::PRIVATE}});
  for (int i = 0; i < 2; ++i) {
    base::Result<std::vector<Favorite>> got = favs_->Get(ctx_);
    ASSERT_TRUE(got.ok());
    std::set<Favorite> set(got->begin(), got->end());
    // Equal sizes prove that the second load did not add the user's own folders twice.
    EXPECT_EQ(set.size(), got->size());
    EXPECT_EQ(set, (std::set<Favorite>{{"u1", tlf::Type::Private}, {"u1", tlf::Type::Public},
                                       {"u2", tlf::Type::Private}}));
  }
  EXPECT_EQ(vevuv_->calls.Count("FavoriteList"), 2u);
}

TEST_F(FavoritesTest, KnownFavoritesAreNotSentAgainUnlessCreated) {
  ASSERT_FALSE(favs_->Add(ctx_, Fav("u1")));  // the user's own folder
  EXPECT_EQ(vevuv_->calls.Count("FavoriteAdd"), 0u);
  // `created` forces a request for a known favorite, which is call one. The first add of u3 is
  // call two, and its repeat sends nothing.
  ASSERT_FALSE(favs_->Add(ctx_, Fav("u1", tlf::Type::Private, true)));
  ASSERT_FALSE(favs_->Add(ctx_, Fav("u3")));
  ASSERT_FALSE(favs_->Add(ctx_, Fav("u3")));
  EXPECT_EQ(vevuv_->calls.Count("FavoriteAdd"), 2u);
}

TEST_F(FavoritesTest, ARefusedDeleteKeepsTheFavorite) {
  ASSERT_FALSE(favs_->Add(ctx_, Fav("u3")));
  vevuv_->calls.FailWith("FavoriteDelete", base::NewError("refused"));
  EXPECT_EQ(favs_->Delete(ctx_, Fav("u3")).Message(), "refused");
  // Drops the first add of u3 from the record, so that a count of 0 below speaks for the second
  // add alone.
  vevuv_->calls.Clear();
  ASSERT_FALSE(favs_->Add(ctx_, Fav("u3")));
  EXPECT_EQ(vevuv_->calls.Count("FavoriteAdd"), 0u);
}

TEST_F(FavoritesTest, ConcurrentAddsShareOneCall) {
  vevuv_->gated = "u3";
  base::Error first, second;
  std::thread a([&] { first = favs_->Add(ctx_, Fav("u3")); });
  ASSERT_TRUE(vevuv_->entered.WaitFor(60 * base::kSecond));
  // This add may join the held request, or run after the release and find u3 already known. Either
  // way one call is made.
  std::thread b([&] { second = favs_->Add(ctx_, Fav("u3")); });
  vevuv_->release.Set();
  a.join();
  b.join();
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(vevuv_->calls.Count("FavoriteAdd"), 1u);
}

TEST_F(FavoritesTest, ACancelledFirstAdderLetsTheSecondSucceed) {
  vevuv_->gated = "blocker";
  favs_->AddAsync(ctx_, Fav("blocker"));
  ASSERT_TRUE(vevuv_->entered.WaitFor(60 * base::kSecond));  // the loop is busy

  auto [ctx1, cancel1] = ctx_.WithCancel();
  base::Error first;
  std::thread a([&, ctx1 = ctx1] { first = favs_->Add(ctx1, Fav("u3")); });
  // The cancel may land before or after Add starts. Since the loop is held by the blocker, u3
  // cannot have been added yet, so both orders end in the canceled error.
  cancel1();
  a.join();
  EXPECT_TRUE(base::isType<base::ContextCanceledError>(first)) << first.Message();

  // Starts as an error, so the check below passes only if the thread really stored a success.
  base::Error second = base::NewError("not run");
  std::thread b([&] { second = favs_->Add(ctx_, Fav("u3")); });
  vevuv_->release.Set();
  b.join();
  EXPECT_FALSE(second) << second.Message();
}

TEST_F(FavoritesTest, AddsRacingShutdown) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      for (int j = 0; j < 20; ++j) {
        // Names never repeat between threads: thread 3 uses u300 to u319. So no add joins
        // another's request.
        favToAdd f = Fav("u" + std::to_string(i * 100 + j));
        if (j % 2) {
          favs_->AddAsync(ctx_, f);
        } else {
          base::Error err = favs_->Add(ctx_, f);
          EXPECT_TRUE(!err || base::isType<ShutdownHappenedError>(err)) << err.Message();
        }
      }
    });
  }
  go = true;
  // Runs while the threads are still adding; each Add must either succeed or report the shutdown,
  // and none may hang, or the joins below would not return.
  EXPECT_FALSE(favs_->Shutdown());
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(base::isType<ShutdownHappenedError>(favs_->Get(ctx_).error()));
  EXPECT_TRUE(base::isType<ShutdownHappenedError>(favs_->Delete(ctx_, Fav("u1"))));
}

}  // namespace
}  // namespace libtarn
