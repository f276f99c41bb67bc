/*
 * Checks how a folder handle is validated, sorted, queried, resolved and encoded. Nearly every
 * test builds its handle through MakeHandle from numbered test users and teams, then looks at the
 * lists or asks the handle's methods. The codec tests at the end compare exact MessagePack bytes,
 * because the encoded form is what folder metadata stores; a changed key or a list that is no
 * longer left out shows up there.
 */
#include "tlf/handle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/testing/bytes.h"
#include "protocol/oxbeam1/public_uid.h"
#include "tarncodec/codec.h"

namespace tlf {
namespace {

using oxbeam1::SocialAssertion;
using oxbeam1::UserOrTeamID;

UserOrTeamID User(uint32_t n) { return oxbeam1::MakeTestUID(n).AsUserOrTeam(); }
UserOrTeamID Team(uint32_t n) { return oxbeam1::MakeTestTeamID(n).AsUserOrTeam(); }
// As the only reader this ID makes a folder public; as a writer it is refused.
UserOrTeamID Public() { return oxbeam1::PublicUID().AsUserOrTeam(); }
SocialAssertion Assertion(std::string user, std::string service) { return {.User = user, .Service = service}; }

// The checks in the order they are made: a case that breaks two rules gets the
// error of the earlier one.
TEST(HandleTest, MakeHandleChecksInOrder) {
  struct Case {
    std::string name;
    std::vector<UserOrTeamID> writers, readers;
    std::vector<SocialAssertion> unresolved_writers, unresolved_readers;
    // An empty error converts to false, which marks the case as one that must succeed.
    base::Error err;  // none: the type below
    Type type = Type::Private;
  };
  const SocialAssertion a = Assertion("a", "twitter");
  // Several rows break a later rule too, to fix the order. "no writers" also has a team reader,
  // and its unresolved writer does not count as a writer. "team second" and "public writer" also
  // have a team reader, yet the writer error wins. The public ID must be the only reader: a
  // further one, resolved or not, makes the list invalid.
  const std::vector<Case> cases = {
      {"no writers", {}, {Team(1)}, {a}, {}, errNoWriters()},
      {"team alone", {Team(1)}, {}, {}, {}, {}, Type::SingleTeam},
      {"team and user", {Team(1), User(1)}, {User(2)}, {}, {}, errInvalidWriter()},
      {"team and unresolved writer", {Team(1)}, {User(2)}, {a}, {}, errInvalidWriter()},
      {"team with reader", {Team(1)}, {User(2)}, {}, {}, errInvalidReader()},
      {"team with unresolved reader", {Team(1)}, {}, {}, {a}, errInvalidReader()},
      {"team second", {User(1), Team(1)}, {Team(2)}, {}, {}, errInvalidWriter()},
      {"public writer", {User(1), Public()}, {Team(2)}, {}, {}, errInvalidWriter()},
      {"public", {User(1)}, {Public()}, {}, {}, {}, Type::Public},
      {"public and a reader", {User(1)}, {Public(), User(2)}, {}, {}, errInvalidReader()},
      {"public and an unresolved reader", {User(1)}, {Public()}, {}, {a}, errInvalidReader()},
      {"team reader", {User(1)}, {Team(2)}, {}, {}, errInvalidReader()},
      {"private", {User(1), User(2)}, {User(3)}, {a}, {Assertion("b", "github")}, {}, Type::Private},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<Handle> h = MakeHandle(c.writers, c.readers, c.unresolved_writers, c.unresolved_readers, {});
    if (c.err) {
      EXPECT_EQ(h.error(), c.err) << h.error().Message();
      // A failed result holds no handle, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(h.ok()) << h.error().Message();
    EXPECT_EQ(h->Type(), c.type);
  }
  EXPECT_EQ(errNoWriters().Message(), "Cannot make TLF handle with no writers; need rekey?");
  EXPECT_EQ(errInvalidWriter().Message(), "Cannot make TLF handle with invalid writer");
  EXPECT_EQ(errInvalidReader().Message(), "Cannot make TLF handle with invalid reader");
}

TEST(HandleTest, SortedCopiesLeaveTheCallersListsAlone) {
  const std::vector<UserOrTeamID> writers = {User(9), User(2)};
  const std::vector<UserOrTeamID> readers = {User(7), User(5)};
  const std::vector<SocialAssertion> unresolved = {Assertion("zed", "github"), Assertion("amy", "twitter")};
  const std::vector<UserOrTeamID> writers_before = writers;
  // Makes sure the input really is out of order; were it sorted already, the checks below would
  // pass without any sorting.
  ASSERT_LT(writers[1].String(), writers[0].String());

  base::Result<Handle> h = MakeHandle(writers, readers, unresolved, {}, {});
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(std::vector<UserOrTeamID>(h->Writers.begin(), h->Writers.end()),
            (std::vector<UserOrTeamID>{User(2), User(9)}));
  // The order follows the text of the IDs, not the number given to User, so the smaller one is
  // worked out here.
  EXPECT_EQ(h->Readers.front(), std::min(User(7), User(5)));
  // "amy@twitter" sorts before "zed@github", the reverse of the order passed in.
  EXPECT_EQ(h->UnresolvedWriters.front().User, "amy");
  // Absent and empty are different states of the list; an absent one is what the handle promises.
  EXPECT_TRUE(h->UnresolvedReaders.is_null()) << "an empty list stays absent";
  EXPECT_EQ(writers, writers_before);
  EXPECT_EQ(unresolved.front().User, "zed");
}

TEST(HandleTest, MembersAndUsers) {
  const Handle priv = *MakeHandle({User(1)}, {User(2)}, {Assertion("w", "x")}, {Assertion("r", "y")}, {});
  EXPECT_TRUE(priv.IsWriter(User(1)));
  EXPECT_FALSE(priv.IsWriter(User(2)));
  EXPECT_TRUE(priv.IsReader(User(1))) << "a writer reads";
  EXPECT_TRUE(priv.IsReader(User(2)));
  EXPECT_FALSE(priv.IsReader(User(3)));
  // In a private folder the readers follow the writers.
  EXPECT_EQ(priv.ResolvedUsers(), (std::vector<UserOrTeamID>{User(1), User(2)}));
  EXPECT_TRUE(priv.HasUnresolvedUsers());
  ASSERT_EQ(priv.UnresolvedUsers().size(), 2u);
  // Unresolved writers come first, so "w" stands before "r".
  EXPECT_EQ(priv.UnresolvedUsers()[0].User, "w");

  const Handle pub = *MakeHandle({User(1)}, {Public()}, {}, {}, {});
  // User 42 is in neither list: in a public folder everybody reads.
  EXPECT_TRUE(pub.IsReader(User(42)));
  // The public ID stands for no single user and is left out of the resolved users.
  EXPECT_EQ(pub.ResolvedUsers(), std::vector<UserOrTeamID>{User(1)});
  EXPECT_FALSE(pub.HasUnresolvedUsers());
}

// EXPECT_DEATH runs its statement in a child process and matches what that prints to standard
// error against a regular expression, hence the escaped parentheses. Each message names its own
// method, so IsReader must stop the process under its own name.
TEST(HandleDeathTest, SingleTeamMembershipIsNotAsked) {
  const Handle team = *MakeHandle({Team(1)}, {}, {}, {}, {});
  EXPECT_DEATH((void)team.IsWriter(User(1)), "Can't call Handle.IsWriter\\(\\) for a single team TLF");
  EXPECT_DEATH((void)team.IsReader(User(1)), "Can't call Handle.IsReader\\(\\) for a single team TLF");
}

TEST(HandleTest, ResolvingMovesAReaderIntoTheWriters) {
  const SocialAssertion w = Assertion("bob", "twitter");
  const SocialAssertion r = Assertion("eve", "github");
  const Handle h = *MakeHandle({User(1)}, {User(2), User(3)}, {w}, {r}, {});

  // The unresolved writer turns out to be user 2, already a reader. User 2 must move to the
  // writers and leave the readers, while user 4 joins them: writers 1 and 2, readers 3 and 4.
  const Handle resolved = h.ResolveAssertions({{w, User(2)}, {r, User(4)}});
  // Uses min and max because the number of a test user does not tell how its ID sorts.
  EXPECT_EQ(std::vector<UserOrTeamID>(resolved.Writers.begin(), resolved.Writers.end()),
            (std::vector<UserOrTeamID>{std::min(User(1), User(2)), std::max(User(1), User(2))}));
  std::vector<UserOrTeamID> readers = {User(3), User(4)};
  std::sort(readers.begin(), readers.end());
  EXPECT_EQ(std::vector<UserOrTeamID>(resolved.Readers.begin(), resolved.Readers.end()), readers);
  // Once the last assertion is resolved the list must be absent, not merely empty.
  EXPECT_TRUE(resolved.UnresolvedWriters.is_null());
  EXPECT_TRUE(resolved.UnresolvedReaders.is_null());
  EXPECT_FALSE(resolved.HasUnresolvedUsers());

  // The map names only the reader, so the writer's assertion stays unresolved and user 5 joins
  // readers 2 and 3, making three.
  const Handle partly = h.ResolveAssertions({{r, User(5)}});
  ASSERT_EQ(partly.UnresolvedWriters.size(), 1u);
  EXPECT_EQ(partly.UnresolvedWriters.front(), w);
  EXPECT_EQ(partly.Readers.size(), 3u);
  EXPECT_EQ(h.ResolveAssertions({}), h);
}

TEST(HandleTest, FinalizedHandlesDoNotResolve) {
  const SocialAssertion w = Assertion("bob", "twitter");
  base::Result<HandleExtension> fin =
      NewHandleExtension(HandleExtensionFinalized, 1, libob::NewNormalizedUsername("u"), base::Time::FromUnix(0));
  // The assertion is left unresolved so that the map below has something it could resolve; the
  // handle must come back equal because it is finalized.
  const Handle h = *MakeHandle({User(1)}, {}, {w}, {}, {*fin});
  EXPECT_TRUE(h.IsFinal());
  EXPECT_FALSE(h.IsConflict());
  EXPECT_EQ(h.ResolveAssertions({{w, User(2)}}), h);
}

TEST(HandleTest, ExtensionsConflictFirst) {
  const HandleExtension fin =
      *NewHandleExtension(HandleExtensionFinalized, 1, libob::NewNormalizedUsername("u"), base::Time::FromUnix(0));
  const HandleExtension conflict = *NewHandleExtension(HandleExtensionConflict, 2, {}, base::Time::FromUnix(0));
  // Passed in the wrong order on purpose: Extensions must give the conflict one first whatever the
  // order of the input.
  const Handle h = *MakeHandle({User(1)}, {}, {}, {}, {fin, conflict});
  EXPECT_TRUE(h.IsConflict());
  EXPECT_EQ(h.Extensions(), (HandleExtensionList{conflict, fin}));
  EXPECT_TRUE(MakeHandle({User(1)}, {}, {}, {}, {})->Extensions().empty());
}

}  // namespace
}  // namespace tlf

namespace tlf {
namespace {

TEST(HandleCodecTest, EmptyListsAreLeftOutAndExtensionsKeepUnknownKeys) {
  std::shared_ptr<tarncodec::Codec> codec = tarncodec::NewCodecMsgpack();
  const Handle h = *MakeHandle({User(1)}, {}, {}, {}, {});
  const std::string id_hex = codec::testing::Hex(base::AsBytes(User(1).String()));
  // The map has a single pair, the writers under "w"; the other lists and both extensions are left
  // out, not written as empty values.
  EXPECT_EQ(codec::testing::Hex(*codec->Encode(h)), "81 a1 77 91 d9 20 " + id_hex);

  // {"ci": {"date": 0, "extra": 1, "num": 2, "type": 0}, "w": [user]}
  const base::Bytes in = codec::testing::FromHex(
      "82 a2 63 69 84 a4 64 61 74 65 00 a5 65 78 74 72 61 01 a3 6e 75 6d 02 a4 74 79 70 65 00 a1 77 91 d9 20 " +
      id_hex);
  Handle back;
  ASSERT_TRUE(codec->Decode(in, &back).ok());
  ASSERT_TRUE(back.IsConflict());
  EXPECT_EQ(back.ConflictInfo->Number, 2);
  // "extra" is no field of HandleExtension. It is kept in the extension's unknown set and written
  // back between "date" and "num", so data with keys this code does not know survives decoding and
  // encoding byte for byte.
  EXPECT_EQ(codec::testing::Hex(*codec->Encode(back)), codec::testing::Hex(in));
}

TEST(HandleCodecTest, FinalizedUserNameTravelsAsText) {
  std::shared_ptr<tarncodec::Codec> codec = tarncodec::NewCodecMsgpack();
  const HandleExtension fin =
      *NewHandleExtension(HandleExtensionFinalized, 1, libob::NewNormalizedUsername("u1"), base::Time::FromUnix(0));
  // {"date": 0, "num": 1, "type": 1, "un": "u1"}
  const std::string want = "84 a4 64 61 74 65 00 a3 6e 75 6d 01 a4 74 79 70 65 01 a2 75 6e a2 75 31";
  // The name appears as the plain string "u1" under "un", because ExtensionUsername gives the
  // codec its text and not a nested record.
  EXPECT_EQ(codec::testing::Hex(*codec->Encode(fin)), want);
  HandleExtension back;
  ASSERT_TRUE(codec->Decode(codec::testing::FromHex(want), &back).ok());
  // Decoding normalizes the name again, which must leave one that is already normalized unchanged.
  EXPECT_EQ(back, fin);

  const HandleExtension conflict = *NewHandleExtension(HandleExtensionConflict, 1, {}, base::Time::FromUnix(0));
  // Without a name the map has three pairs where the finalized one has four; "un" disappears
  // altogether.
  EXPECT_EQ(codec::testing::Hex(*codec->Encode(conflict)), "83 a4 64 61 74 65 00 a3 6e 75 6d 01 a4 74 79 70 65 00")
      << "an empty user name is left out";
}

}  // namespace
}  // namespace tlf
