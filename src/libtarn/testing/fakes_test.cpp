// The recording fakes: what they remember and answer, and that each stands in
// for its interface.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/bserver/testing/fake_block_server.h"
#include "libtarn/cr/testing/fake_cr.h"
#include "libtarn/crypto/testing/fake_crypto.h"
#include "libtarn/edithistory/testing/fake_tlf_edit_history.h"
#include "libtarn/favorites/testing/fake_favorites.h"
#include "libtarn/journal/testing/fake_journal_server.h"
#include "libtarn/keys/testing/fake_keys.h"
#include "libtarn/md/testing/fake_md.h"
#include "libtarn/mdserver/testing/fake_md_server.h"
#include "libtarn/ops/testing/test_op.h"
#include "libtarn/rekey/testing/fake_rekey.h"
#include "libtarn/reporter/testing/fake_reporter.h"
#include "libtarn/testing/call_recorder.h"
#include "libtarn/vevuv/testing/fake_vevuv.h"
#include "tarncodec/codec.h"

namespace libtarn::testing {
namespace {

// Parses the same literal on each call, so the tests can call it repeatedly and still mean one
// folder.
tlf::ID Folder() { return *tlf::ParseID("00112233445566778899aabbccddee16"); }

TEST(CallRecorderTest, RecordsAndAnswersAsScripted) {
  CallRecorder r;
  EXPECT_FALSE(r.Record("A"));
  EXPECT_FALSE(r.Record("A", "x y"));
  // "AB" starts with "A", but its next character is not an opening parenthesis, so Count("A")
  // passes over it and gives 2.
  EXPECT_FALSE(r.Record("AB"));
  EXPECT_EQ(r.Calls(), (std::vector<std::string>{"A", "A(x y)", "AB"}));
  EXPECT_EQ(r.Count("A"), 2u) << "a name counts with and without arguments, not as a prefix";

  EXPECT_EQ(*r.Answer<int>("N"), 0) << "unscripted answers are empty";
  r.Reply("N", 7);
  EXPECT_EQ(*r.Answer<int>("N"), 7);
  // The stored reply is an int, so the cast to a string finds nothing and the answer falls back to
  // an empty string. The reply itself stays in place.
  EXPECT_EQ(*r.Answer<std::string>("N"), "") << "a reply of another type is not given";
  // The reply 7 is still scripted; the error wins because Answer looks at it first.
  r.FailWith("N", base::NewError("boom"));
  auto failed = r.Answer<int>("N");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "boom");
  // Clear drops the remembered calls and leaves the scripted errors and replies as they are.
  r.Clear();
  EXPECT_TRUE(r.Calls().empty());
}

TEST(FakeMDServerTest, RegistrationsWaitUntilFiredOrCanceled) {
  FakeMDServer server;
  const base::Context ctx = base::Context::Background();
  auto registered = server.RegisterForUpdate(ctx, Folder(), tarnmd::Revision{3});
  ASSERT_TRUE(registered.ok());
  EXPECT_FALSE(registered->Ready().IsSet()) << "nothing until fired";
  // Fire reports whether a registration was waiting. It also uses the registration up, so the
  // second Fire below gives false.
  EXPECT_TRUE(server.Fire(Folder()));
  EXPECT_TRUE(registered->Take(ctx).ok()) << "a newer revision exists";
  EXPECT_FALSE(server.Fire(Folder())) << "nothing left to fire";

  auto again = server.RegisterForUpdate(ctx, Folder(), tarnmd::Revision{4});
  ASSERT_TRUE(again.ok());
  // Canceling completes the hand-off with an error, so whoever waits in Take gets an answer rather
  // than waiting on.
  server.CancelRegistration(ctx, Folder());
  auto canceled = again->Take(ctx);
  ASSERT_FALSE(canceled.ok());
  EXPECT_EQ(canceled.error().Message(), "Registration canceled");

  EXPECT_TRUE(server.CheckForRekeys(ctx).Take(ctx).ok());
  // Counts the calls made, not what is pending: one registration was fired and the other canceled,
  // and both still count.
  EXPECT_EQ(server.calls.Count("RegisterForUpdate"), 2u);
}

TEST(FakeKeyCacheTest, KeepsWhatIsPut) {
  FakeKeyCache cache;
  const tarncrypto::TLFCryptKey key(tarncrypto::Byte32{7});
  // A missing key is an error, not an empty key.
  EXPECT_FALSE(cache.GetTLFCryptKey(Folder(), 1).ok());
  ASSERT_FALSE(cache.PutTLFCryptKey(Folder(), 1, key));
  auto got = cache.GetTLFCryptKey(Folder(), 1);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, key);
  // The number is part of the lookup: a key put under 1 is not found under 2 for the same folder.
  EXPECT_FALSE(cache.GetTLFCryptKey(Folder(), 2).ok());
}

TEST(FakeRekeyQueueTest, PendingAfterEnqueue) {
  FakeRekeyQueue queue;
  EXPECT_FALSE(queue.IsRekeyPending(Folder()));
  queue.Enqueue(Folder());
  EXPECT_TRUE(queue.IsRekeyPending(Folder()));
}

TEST(FakeFavoritesTest, KeepsASet) {
  FakeFavorites favs;
  const base::Context ctx = base::Context::Background();
  favToAdd a{{"alice", tlf::Type::Private}, true};
  favs.AddAsync(ctx, a);
  // Adds alice a second time with the other flag value. The set must still hold her once, which
  // makes 2 entries with team1, so the flag does not tell favorites apart.
  ASSERT_FALSE(favs.Add(ctx, favToAdd{{"alice", tlf::Type::Private}, false}));
  ASSERT_FALSE(favs.Add(ctx, favToAdd{{"team1", tlf::Type::SingleTeam}, false}));
  auto got = favs.Get(ctx);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->size(), 2u);
  ASSERT_FALSE(favs.Delete(ctx, Favorite{"alice", tlf::Type::Private}));
  EXPECT_EQ(favs.Get(ctx)->size(), 1u);
  // The asynchronous add is recorded like the others and comes first. The "created" in its text
  // comes from the true flag in `a`.
  EXPECT_EQ(favs.calls.Calls().front(), "AddAsync(alice private created)");
}

TEST(FakesTest, EachStandsInForItsInterface) {
  // Declaring these objects is a test in itself: a fake that left a pure virtual method of its
  // interface without an override would not compile.
  FakeBlockCache block_cache;
  FakeBlockOps block_ops;
  FakeBlockGetter block_getter;
  FakeDirtyBlockCache dirty_cache;
  FakeDiskBlockCache disk_cache;
  FakeFolderBlockManager fbm;
  FakeFbmHelper fbm_helper;
  FakeMDOps md_ops;
  FakeMDCache md_cache;
  FakeKeyManager key_manager;
  FakeKeyCache key_cache;
  FakeRekeyFSM rekey_fsm;
  FakeRekeyQueue rekey_queue;
  FakeMDServer md_server;
  FakeBlockServer block_server;
  FakeVEVUV vevuv;
  FakeReporter reporter;
  FakeFavorites favorites;
  FakeCrypto crypto(tarncodec::NewCodecMsgpack());
  FakeConflictResolver resolver;
  FakeConflictRenamer renamer;
  FakeChainsPathPopulator populator;
  FakeJournalServer journal;
  FakeTlfEditHistory history;

  // The casts do their checking at compile time, as static_cast rejects pointers to unrelated
  // classes. The vector mainly gives them a place to stand. key_manager is listed twice because it
  // serves two interfaces, so 24 fakes give 25 pointers.
  const std::vector<const void*> all = {
      static_cast<BlockCache*>(&block_cache),   static_cast<BlockOps*>(&block_ops),
      static_cast<blockGetter*>(&block_getter), static_cast<DirtyBlockCache*>(&dirty_cache),
      static_cast<DiskBlockCache*>(&disk_cache), static_cast<folderBlockManager*>(&fbm),
      static_cast<fbmHelper*>(&fbm_helper),     static_cast<MDOps*>(&md_ops),
      static_cast<MDCache*>(&md_cache),         static_cast<KeyManager*>(&key_manager),
      static_cast<encryptionKeyGetter*>(&key_manager), static_cast<KeyCache*>(&key_cache),
      static_cast<RekeyFSM*>(&rekey_fsm),       static_cast<RekeyQueue*>(&rekey_queue),
      static_cast<MDServer*>(&md_server),       static_cast<BlockServer*>(&block_server),
      static_cast<TeamMembershipChecker*>(&vevuv), static_cast<Reporter*>(&reporter),
      static_cast<Favorites*>(&favorites),      static_cast<tarncrypto::Signer*>(&crypto),
      static_cast<ConflictResolver*>(&resolver), static_cast<ConflictRenamer*>(&renamer),
      static_cast<chainsPathPopulator*>(&populator), static_cast<JournalServer*>(&journal),
      static_cast<TlfEditHistory*>(&history),
  };
  // Has to change together with the list when a cast is added or removed.
  EXPECT_EQ(all.size(), 25u);

  const base::Context ctx = base::Context::Background();
  testOp o;
  o.Name = "a";
  // Nothing is scripted from here on, so these lines check the fakes' built-in answers. The
  // renamer appends ".conflicted" to the name it is given.
  EXPECT_EQ(*renamer.ConflictRename(ctx, o, "f.txt"), "f.txt.conflicted");
  // The recorded text shows the op as "test a", with the "a" coming from its Name, and then the
  // file name.
  EXPECT_EQ(renamer.calls.Calls(), (std::vector<std::string>{"ConflictRename(test a f.txt)"}));
  oxbeam1::TeamID team("0123456789abcdef0123456789abcd24");
  // With no script, a team is reported as its own root.
  EXPECT_EQ(*vevuv.GetTeamRootID(ctx, team), team);
  // Permission is granted at once: the returned signal is already set, so code under test does not
  // block on it.
  EXPECT_TRUE(dirty_cache.RequestPermissionToDirty(ctx, Folder(), 10)->IsSet());
  auto sealed = crypto.cryptoPure().MakeRandomBranchID();
  // Checks just that an ID was made, not what it is.
  EXPECT_TRUE(sealed.ok());
}

}  // namespace
}  // namespace libtarn::testing
